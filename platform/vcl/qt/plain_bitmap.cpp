// SPDX-License-Identifier: MIT
// Uncompressed 24-bit bitmaps drawn straight from the file (see plain_bitmap.h for why).
#include "plain_bitmap.h"

#include "prefault.h"

#include <vector>

namespace {

std::uint32_t U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;  // BITMAPINFOHEADER; the V4 and V5 ones extend it
constexpr std::uint32_t kBiRgb = 0;

// For each of `to` target pixels, the source pixel (of `from`) under its centre; where the
// centre falls on the edge between two, the first of them, as Qt's own stretch takes it.
std::vector<std::uint64_t> CentreSamples(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> at(to);
  for (std::uint64_t i = 0; i < to; ++i) at[i] = ((2 * i + 1) * from + 2 * to - 1) / (2 * to) - 1;
  return at;
}

}  // namespace

namespace vclqt {

std::optional<PlainBitmapLayout> PlainBitmapLayoutOf(const QByteArray& bytes) {
  const auto* file = reinterpret_cast<const unsigned char*>(bytes.constData());
  const std::size_t size = static_cast<std::size_t>(bytes.size());
  if (size < kFileHeader + kInfoHeader || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  const unsigned char* info = file + kFileHeader;
  const std::uint32_t infoSize = U32(info);
  const auto width = static_cast<std::int32_t>(U32(info + 4));
  const auto height = static_cast<std::int32_t>(U32(info + 8));
  if (infoSize < kInfoHeader || infoSize > size - kFileHeader || U16(info + 12) != 1 ||
      U16(info + 14) != 24 || U32(info + 16) != kBiRgb || width <= 0 || height == 0 ||
      height == INT32_MIN)
    return std::nullopt;

  PlainBitmapLayout layout;
  layout.width = width;
  layout.bottomUp = height > 0;
  layout.height = layout.bottomUp ? height : -height;
  layout.stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
  layout.offset = U32(file + 10);
  // The pixels begin after the headers (a palette may lie between) and must all be there;
  // anything else is left to the general reader and its own rules for odd files.
  if (layout.offset < kFileHeader + infoSize || layout.offset > size ||
      layout.stride * static_cast<std::uint64_t>(layout.height) > size - layout.offset)
    return std::nullopt;
  return layout;
}

QImage DrawPlainBitmap(const QByteArray& bytes, const PlainBitmapLayout& layout, QSize size) {
  if (size.isEmpty()) return {};
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  PrefaultForWriting(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
  const auto* pixels = reinterpret_cast<const unsigned char*>(bytes.constData()) + layout.offset;
  const std::uint64_t rows = static_cast<std::uint64_t>(layout.height);
  const std::vector<std::uint64_t> columns = CentreSamples(static_cast<std::uint64_t>(layout.width),
                                                           static_cast<std::uint64_t>(size.width()));
  const std::vector<std::uint64_t> lines = CentreSamples(rows, static_cast<std::uint64_t>(size.height()));
  for (int y = 0; y < size.height(); ++y) {
    const std::uint64_t line = lines[static_cast<std::size_t>(y)];
    const unsigned char* row = pixels + layout.stride * (layout.bottomUp ? rows - 1 - line : line);
    auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const unsigned char* p = row + 3 * columns[static_cast<std::size_t>(x)];
      out[x] = 0xFF000000u | (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
    }
  }
  return image;
}

}  // namespace vclqt
