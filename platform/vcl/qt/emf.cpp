// Enhanced metafiles: libemf2svg turns the records into SVG, which Qt draws over any
// rectangle.
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <cstring>

#include "peers.h"

extern "C" {
#include <emf2svg.h>
}

namespace {

class EmfGraphic : public TPicture::Graphic {
 public:
  explicit EmfGraphic(const QByteArray& svg) : renderer_(svg) {
    renderer_.setAspectRatioMode(Qt::IgnoreAspectRatio);
  }
  bool Valid() const { return renderer_.isValid(); }
  void Draw(QPainter& painter, const QRect& target) override { renderer_.render(&painter, target); }
  QSize NaturalSize() const override { return renderer_.defaultSize(); }

 private:
  QSvgRenderer renderer_;
};

std::uint32_t U32At(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.constData() + at, 4);
  return v;  // the format is little-endian, as is every machine this runs on
}

// The converter trusts its input; hand it only what starts as an enhanced metafile does:
// a header record (type 1) of plausible size carrying the " EMF" signature.
bool LooksLikeEmf(const QByteArray& b) {
  if (b.size() < 88) return false;
  std::uint32_t type = U32At(b, 0), size = U32At(b, 4), signature = U32At(b, 40);
  return type == 1 && size >= 88 && size <= static_cast<std::uint32_t>(b.size()) &&
         signature == 0x464D4520u;
}

}  // namespace

namespace vclqt {

std::shared_ptr<TPicture::Graphic> DecodeEmf(const String& path, const QByteArray& bytes) {
  const String invalid = "\"" + path + "\" is not a valid enhanced metafile";
  if (!LooksLikeEmf(bytes)) throw Exception(invalid);

  char emptyNamespace[] = "";
  generatorOptions options{};
  options.nameSpace = emptyNamespace;
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgWidth = 0;
  options.imgHeight = 0;

  QByteArray input = bytes;  // the converter takes a non-const buffer
  char* svg = nullptr;
  std::size_t svgLength = 0;
  int ok = emf2svg(input.data(), static_cast<std::size_t>(input.size()), &svg, &svgLength, &options);
  QByteArray document;
  if (svg) {
    document = QByteArray(svg, static_cast<qsizetype>(svgLength));
    std::free(svg);
  }
  if (!ok || document.isEmpty()) throw Exception(invalid);
  auto graphic = std::make_shared<EmfGraphic>(document);
  if (!graphic->Valid()) throw Exception(invalid);
  return graphic;
}

}  // namespace vclqt
