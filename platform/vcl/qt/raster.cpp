// Bitmaps and icons, through Qt's own image readers.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "peers.h"

namespace {

class RasterGraphic : public TPicture::Graphic {
 public:
  explicit RasterGraphic(QImage image) : image_(std::move(image)) {}
  void Draw(QPainter& painter, const QRect& target) override {
    // Plain pixel scaling, as a stretched bitmap is drawn on Windows: no smoothing across
    // colour edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image_);
  }
  QSize NaturalSize() const override { return image_.size(); }

 private:
  QImage image_;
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
  QImage image;
  if (!reader.read(&image) || image.isNull())
    throw Exception("\"" + path + "\" is not a valid " +
                    (std::string(format) == "ICO" ? "icon" : "bitmap"));
  return std::make_shared<RasterGraphic>(std::move(image));
}

}  // namespace vclqt
