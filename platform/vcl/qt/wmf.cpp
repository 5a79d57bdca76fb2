// Windows metafiles: libwmf plays the records into memory through its gd device at the size
// they are drawn at, so the picture stays sharp at any stretch.
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "peers.h"

extern "C" {
#include <libwmf/api.h>
#include <libwmf/gd.h>
}

namespace {

// The rectangle the picture declares, in the player's units (points): the placeable
// header's bounds when there is one, as Windows stretches exactly that; otherwise what the
// records cover.
wmfD_Rect PictureFrame(wmfAPI* api, const wmfD_Rect& scanned) {
  const wmfPlaceableMetaHeader* header =
      api->File && api->File->placeable ? api->File->pmh : nullptr;
  if (!header || header->Inch == 0 || header->Right <= header->Left ||
      header->Bottom <= header->Top)
    return scanned;
  double toPoints = 72.0 / header->Inch;
  wmfD_Rect frame;
  frame.TL.x = static_cast<float>(header->Left * toPoints);
  frame.TL.y = static_cast<float>(header->Top * toPoints);
  frame.BR.x = static_cast<float>(header->Right * toPoints);
  frame.BR.y = static_cast<float>(header->Bottom * toPoints);
  return frame;
}

// Plays `bytes` at `size`; a null image when the metafile cannot be played. With a size of
// 0 x 0 it only checks that the records can be read.
QImage Play(const QByteArray& bytes, QSize size, bool* readable) {
  *readable = false;
  wmfAPI* api = nullptr;
  wmfAPI_Options options;
  std::memset(&options, 0, sizeof options);
  options.function = wmf_gd_function;
  // Bad input is reported as an exception; the library keeps its own messages to itself.
  unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return {};
  }
  std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
  QImage image;
  wmfD_Rect bbox;
  if (wmf_mem_open(api, buffer.data(), static_cast<long>(buffer.size())) == wmf_E_None &&
      wmf_scan(api, 0, &bbox) == wmf_E_None) {
    *readable = true;
    if (size.width() > 0 && size.height() > 0) {
      // The player writes the picture out as PNG (into memory): handing over its own image
      // instead would leave that image behind at every play, as the library exports nothing
      // to free it with.
      auto* gd = WMF_GD_GetData(api);
      char* png = nullptr;
      std::size_t pngLength = 0;
      std::FILE* out = (gd->flags & WMF_GD_SUPPORTS_PNG) ? open_memstream(&png, &pngLength) : nullptr;
      if (out) {
        gd->type = wmf_gd_png;
        gd->file = out;
        gd->flags |= WMF_GD_OUTPUT_FILE;
        gd->bbox = PictureFrame(api, bbox);
        gd->width = static_cast<unsigned>(size.width());
        gd->height = static_cast<unsigned>(size.height());
        bool played = wmf_play(api, 0, &bbox) == wmf_E_None;
        wmf_api_destroy(api);
        api = nullptr;
        std::fclose(out);
        if (played && png) image.loadFromData(reinterpret_cast<const uchar*>(png),
                                              static_cast<int>(pngLength), "PNG");
        std::free(png);
        if (image.size() != size) image = QImage();
      }
    }
  }
  if (api) wmf_api_destroy(api);
  return image;
}

class WmfGraphic : public TPicture::Graphic {
 public:
  explicit WmfGraphic(QByteArray bytes) : bytes_(std::move(bytes)) {}
  void Draw(QPainter& painter, const QRect& target) override {
    if (target.isEmpty()) return;
    if (cache_.size() != target.size()) {
      bool readable = false;
      cache_ = Play(bytes_, target.size(), &readable);
    }
    if (!cache_.isNull()) painter.drawImage(target.topLeft(), cache_);
  }
  QSize NaturalSize() const override { return {256, 256}; }

 private:
  QByteArray bytes_;
  QImage cache_;
};

}  // namespace

namespace vclqt {

std::shared_ptr<TPicture::Graphic> DecodeWmf(const String& path, const QByteArray& bytes) {
  bool readable = false;
  Play(bytes, QSize(), &readable);
  if (!readable) throw Exception("\"" + path + "\" is not a valid metafile");
  return std::make_shared<WmfGraphic>(bytes);
}

}  // namespace vclqt
