// SPDX-License-Identifier: MIT
// Enhanced metafiles: libemf2svg turns the records into SVG, which Qt draws over any
// rectangle.
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <cstring>

#include "peers.h"

extern "C" {
#include <emf2svg.h>
#include <uemf.h>
#include <uemf_safe.h>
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

// The converter trusts its input: every offset and count inside a record is taken as it
// stands. Hand it only a file that starts with a header record carrying the " EMF"
// signature and whose records each lie inside the file and pass libuemf's own checks of
// their inner offsets and counts, up to the end-of-file record.
bool RecordsAreSafe(const QByteArray& b) {
  if (b.size() < 88) return false;
  if (U32At(b, 0) != U_EMR_HEADER || U32At(b, 40) != 0x464D4520u) return false;
  const std::size_t total = static_cast<std::size_t>(b.size());
  // The header's own description and pixel format: libuemf's check leaves them to the
  // caller, and the converter reads the description wherever its offset points.
  const std::uint64_t headerSize = U32At(b, 4);
  if (headerSize < 88 || headerSize > total) return false;
  std::uint64_t descriptionChars = U32At(b, 60), descriptionAt = U32At(b, 64);
  if ((descriptionChars != 0 || descriptionAt != 0) &&
      (descriptionAt < 88 || descriptionAt + 2 * descriptionChars > headerSize))
    return false;
  if (headerSize >= 100) {
    std::uint64_t formatBytes = U32At(b, 88), formatAt = U32At(b, 92);
    if (formatBytes != 0 && (formatAt < 88 || formatAt + formatBytes > headerSize)) return false;
  }
  for (std::size_t at = 0; at + 8 <= total;) {
    std::uint32_t type = U32At(b, static_cast<int>(at));
    std::uint32_t size = U32At(b, static_cast<int>(at + 4));
    if (size < 8 || size % 4 != 0 || size > total - at) return false;
    if (at > 0 && type == U_EMR_HEADER) return false;
    if (!U_emf_record_safe(b.constData() + at)) return false;
    if (type == U_EMR_EOF) return true;
    at += size;
  }
  return false;
}

}  // namespace

namespace vclqt {

std::shared_ptr<TPicture::Graphic> DecodeEmf(const String& path, const QByteArray& bytes) {
  const String invalid = "\"" + path + "\" is not a valid enhanced metafile";
  if (!RecordsAreSafe(bytes)) throw Exception(invalid);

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
  QSize size = graphic->NaturalSize();
  RefuseOversizedPicture(path, size.width(), size.height());
  return graphic;
}

}  // namespace vclqt
