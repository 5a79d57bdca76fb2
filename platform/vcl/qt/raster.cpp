// SPDX-License-Identifier: MIT
// Bitmaps and icons: plain 24-bit bitmaps drawn straight from their file, everything else
// through Qt's own image readers; either drawn stretched from a copy made once per picture
// and size.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "peers.h"
#include "plain_bitmap.h"

namespace {

class RasterGraphic : public TPicture::Graphic {
 public:
  explicit RasterGraphic(QImage image) : image_(std::move(image)) {}
  void Draw(QPainter& painter, const QRect& target) override {
    if (target.size() == image_.size()) {
      painter.drawImage(target.topLeft(), image_);
      return;
    }
    // A wall's picture is several times the window's size, and stretching it costs far more
    // than copying the result, while a switch paints the window more than once (and every
    // uncovering paints it again). So the picture is stretched once for the size it is
    // drawn at, and each paint copies that.
    if (stretched_.size() != target.size()) {
      stretched_ = QImage(target.size(), image_.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
      stretched_.fill(Qt::transparent);
      QPainter stretch(&stretched_);
      // Plain pixel scaling, as a stretched bitmap is drawn on Windows: no smoothing across
      // colour edges.
      stretch.setRenderHint(QPainter::SmoothPixmapTransform, false);
      stretch.drawImage(stretched_.rect(), image_);
    }
    painter.drawImage(target.topLeft(), stretched_);
  }
  QSize NaturalSize() const override { return image_.size(); }

 private:
  QImage image_;
  QImage stretched_;  // image_ at the size it was last drawn at, when that differs
};

// A plain 24-bit bitmap keeps its file and takes from it only the pixels of the size it is
// drawn at, once per size (see plain_bitmap.h).
class PlainBitmapGraphic : public TPicture::Graphic {
 public:
  PlainBitmapGraphic(QByteArray bytes, const vclqt::PlainBitmapLayout& layout)
      : bytes_(std::move(bytes)), layout_(layout) {}
  void Draw(QPainter& painter, const QRect& target) override {
    if (drawn_.size() != target.size()) drawn_ = vclqt::DrawPlainBitmap(bytes_, layout_, target.size());
    painter.drawImage(target.topLeft(), drawn_);
  }
  QSize NaturalSize() const override { return {layout_.width, layout_.height}; }

 private:
  QByteArray bytes_;
  vclqt::PlainBitmapLayout layout_;
  QImage drawn_;  // the picture at the size it was last drawn at
};

}  // namespace

namespace vclqt {

std::shared_ptr<TPicture::Graphic> DecodeRaster(const String& path, const QByteArray& bytes,
                                                const char* format) {
  // The size the header declares is checked before any pixel is allocated.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  QSize declared = reader.size();
  if (declared.isValid()) RefuseOversizedPicture(path, declared.width(), declared.height());
  if (std::string(format) == "BMP") {
    if (std::optional<PlainBitmapLayout> layout = PlainBitmapLayoutOf(bytes))
      return std::make_shared<PlainBitmapGraphic>(bytes, *layout);
  }
  QImage image;
  if (!reader.read(&image) || image.isNull())
    throw Exception("\"" + path + "\" is not a valid " +
                    (std::string(format) == "ICO" ? "icon" : "bitmap"));
  return std::make_shared<RasterGraphic>(std::move(image));
}

}  // namespace vclqt
