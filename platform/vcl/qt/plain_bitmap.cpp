// Uncompressed 24-bit bitmaps, decoded directly (see plain_bitmap.h for why).
#include "plain_bitmap.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;  // BITMAPINFOHEADER; the V4 and V5 ones extend it
constexpr std::uint32_t kBiRgb = 0;

}  // namespace

namespace vclqt {

QImage DecodePlainBitmap(const QByteArray& bytes) {
  const auto* file = reinterpret_cast<const unsigned char*>(bytes.constData());
  const std::size_t size = static_cast<std::size_t>(bytes.size());
  if (size < kFileHeader + kInfoHeader || file[0] != 'B' || file[1] != 'M') return {};
  const unsigned char* info = file + kFileHeader;
  const std::uint32_t infoSize = U32(info);
  const auto width = static_cast<std::int32_t>(U32(info + 4));
  const auto height = static_cast<std::int32_t>(U32(info + 8));
  if (infoSize < kInfoHeader || infoSize > size - kFileHeader || U16(info + 12) != 1 ||
      U16(info + 14) != 24 || U32(info + 16) != kBiRgb || width <= 0 || height == 0 ||
      height == INT32_MIN)
    return {};

  const bool bottomUp = height > 0;
  const std::uint64_t rows = bottomUp ? height : -static_cast<std::int64_t>(height);
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
  const std::uint64_t offset = U32(file + 10);
  // The pixels begin after the headers (a palette may lie between) and must all be there;
  // anything else is left to the general reader and its own rules for odd files.
  if (offset < kFileHeader + infoSize || offset > size || stride * rows > size - offset) return {};

  QImage image(width, static_cast<int>(rows), QImage::Format_RGB32);
  if (image.isNull()) return {};
  const unsigned char* pixels = file + offset;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const unsigned char* src = pixels + stride * (bottomUp ? rows - 1 - y : y);
    auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(static_cast<int>(y)));
    for (std::int32_t x = 0; x < width; ++x, src += 3)
      dst[x] = 0xFF000000u | (static_cast<std::uint32_t>(src[2]) << 16) | (src[1] << 8) | src[0];
  }
  return image;
}

}  // namespace vclqt
