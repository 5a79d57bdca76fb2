// SPDX-License-Identifier: MIT
// What both engines judge of a picture file before any decoder sees it, and how they say it.
// The file must be a plain file of bounded size: a FIFO would block the window's thread, a
// device such as /dev/zero would be read until memory runs out. And it must hold as many bytes
// as its own headers declare: a copy still being written or an upload cut off ends before
// that, and the decoders would show whatever they made of the rest (Qt's bitmap reader a black
// picture, the metafile players a picture with its last records missing) as though it were
// the picture. Only lengths are read here: whether the headers make sense otherwise is each
// decoder's to judge. Both engines refuse with the words made here, so a file is refused alike,
// and said alike, wherever the program runs.
#include <cstdint>
#include <string>

#include "engine.h"

namespace {

std::uint64_t At(const char* bytes, std::size_t size, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > size) return 0;
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// What a file's headers say of its length. A length of 0 says nothing (too short or too odd:
// the decoder judges it); `unbounded`, that the headers give no length where one is needed.
struct Declared {
  std::uint64_t length = 0;
  bool unbounded = false;
};

// BITMAPFILEHEADER, then an info header whose first field is its own size: the pixels start
// at bfOffBits and take whole rows, each padded to four bytes, or for compressed pixels the
// image size the header gives. Compressed pixels have no length of their own: a run-length
// bitmap cut short in the middle of its runs decodes without complaint, into a picture with its
// last rows missing, and the system's decoder is given no other bound to stop at. Every
// producer that compresses writes that size (the format asks for it wherever the pixels are
// compressed), so a compressed bitmap without one is refused: whether it is whole cannot be
// told.
Declared BitmapLength(const char* b, std::size_t size) {
  constexpr std::size_t kFileHeader = 14;
  if (size < kFileHeader + 4 || b[0] != 'B' || b[1] != 'M') return {};
  const std::uint64_t infoSize = At(b, size, 14, 4);
  std::uint64_t headers = kFileHeader + infoSize;
  std::uint64_t width = 0, height = 0, bitCount = 0, compression = 0, imageSize = 0;
  if (infoSize == 12) {  // BITMAPCOREHEADER: 16-bit sizes, never compressed
    width = At(b, size, 18, 2);
    height = At(b, size, 20, 2);
    bitCount = At(b, size, 24, 2);
  } else if (infoSize >= 16) {
    width = At(b, size, 18, 4);
    auto signedHeight = static_cast<std::int32_t>(At(b, size, 22, 4));  // negative: top-down rows
    height = signedHeight < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(signedHeight))
                              : static_cast<std::uint64_t>(signedHeight);
    bitCount = At(b, size, 28, 2);
    if (infoSize >= 20) compression = At(b, size, 30, 4);
    if (infoSize >= 24) imageSize = At(b, size, 34, 4);
    if (width > INT32_MAX) return {headers};  // a negative width: the decoder refuses it
  } else {
    return {headers};
  }
  // A palette (of bitmaps up to 8 bits a pixel) or colour masks follow the info header; the
  // system's readers take them from there whatever bfOffBits says.
  const bool core = infoSize == 12;
  if (bitCount >= 1 && bitCount <= 8) {
    const std::uint64_t used = infoSize >= 36 ? At(b, size, 46, 4) : 0;  // biClrUsed
    headers += (used != 0 ? used : std::uint64_t{1} << bitCount) * (core ? 3 : 4);
  } else if (infoSize == 40 && (compression == 3 || compression == 6)) {
    headers += compression == 3 ? 12 : 16;
  }
  const std::uint64_t offset = At(b, size, 10, 4);
  const std::uint64_t pixelsAt = offset > headers ? offset : headers;
  // Uncompressed rows, or bit fields (3 and 6 on Windows' headers; OS/2's 64-byte header
  // gives 3 another meaning).
  const bool plainRows = compression == 0 || ((compression == 3 || compression == 6) && infoSize != 64);
  if (plainRows) {
    if (bitCount > 64) return {headers};  // no such bitmap: the decoder refuses it
    const std::uint64_t row = (width * bitCount + 31) / 32 * 4;
    if (row != 0 && height > (UINT64_MAX - pixelsAt) / row) return {UINT64_MAX};
    return {pixelsAt + row * height};
  }
  // Run-length, JPEG or PNG pixels: the size the header gives, which a header shorter than
  // the field cannot give.
  if (imageSize == 0) return {pixelsAt, true};
  return {pixelsAt + imageSize};
}

// ICONDIR, then one 16-byte entry per image, each naming where its image lies and its length.
std::uint64_t IconLength(const char* b, std::size_t size) {
  if (size < 6 || At(b, size, 0, 2) != 0) return 0;
  const std::uint64_t count = At(b, size, 4, 2);
  std::uint64_t length = 6 + 16 * count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    if (entry + 16 > size) break;  // the entries themselves run past the end: counted above
    const std::uint64_t end = At(b, size, entry + 12, 4) + At(b, size, entry + 8, 4);
    if (end > length) length = end;
  }
  return length;
}

// The header record's nBytes: the whole metafile's length.
std::uint64_t EnhancedMetafileLength(const char* b, std::size_t size) {
  if (At(b, size, 0, 4) != 1 || At(b, size, 40, 4) != 0x464D4520u) return 0;  // EMR_HEADER, " EMF"
  return At(b, size, 48, 4);
}

// After an optional 22-byte placeable header, METAHEADER's mtSize: the metafile's length in
// 16-bit words, its own header included. Producers differ on whether a placeable header counts
// (libuemf counts it), so a file cut by fewer than its 22 bytes would pass by mtSize alone. The
// records tell: each gives its own length, and the metafile ends with its end record (function
// 0), which every producer writes. So the length is the end of that record, and where the file
// ends before it, the next record's length (the end record's at least). A header or record too
// odd to walk is left to the decoder, by mtSize.
std::uint64_t WindowsMetafileLength(const char* b, std::size_t size) {
  const std::size_t at = At(b, size, 0, 4) == 0x9AC6CDD7u ? 22 : 0;
  if (size < at + 10) return 0;
  const std::uint64_t declared = 2 * At(b, size, at + 6, 4);
  if (size < at + 18 || At(b, size, at + 2, 2) != 9) return declared;  // mtHeaderSize: 9 words
  std::uint64_t record = at + 18;
  for (;;) {
    if (record + 6 > size) return record + 6 > declared ? record + 6 : declared;
    const std::uint64_t length = 2 * At(b, size, static_cast<std::size_t>(record), 4);
    if (length < 6) return declared;
    if (At(b, size, static_cast<std::size_t>(record) + 4, 2) == 0) {
      return record + length > declared ? record + length : declared;
    }
    record += length;
  }
}

Declared DeclaredLength(const String& kind, const char* bytes, std::size_t size) {
  if (kind == "bmp") return BitmapLength(bytes, size);
  if (kind == "ico") return {IconLength(bytes, size)};
  if (kind == "emf") return {EnhancedMetafileLength(bytes, size)};
  if (kind == "wmf") return {WindowsMetafileLength(bytes, size)};
  return {};
}

const char* Noun(const String& kind) {
  if (kind == "bmp") return "bitmap";
  if (kind == "ico") return "icon";
  if (kind == "emf") return "enhanced metafile";
  return "metafile";
}

}  // namespace

void CheckDeclaredLength(const String& path, const String& kind, const char* bytes, std::size_t size) {
  const Declared declared = DeclaredLength(kind, bytes, size);
  const String invalid = "\"" + path + "\" is not a valid " + Noun(kind);
  if (declared.unbounded)
    throw Exception(invalid + " (its pixels are compressed and its header gives no image size, so it may be cut short)");
  if (declared.length > size)
    throw Exception(invalid + " (it is cut short: its headers declare " + std::to_string(declared.length) +
                    " bytes, the file holds " + std::to_string(size) + ")");
}

String NotAPictureFileMessage(const String& path, const char* what) {
  return "\"" + path + "\" is " + what + ", not a picture file";
}

String PictureFileTooLargeMessage(const String& path, std::uint64_t size) {
  return "\"" + path + "\" is too large a file for a picture (" + std::to_string(size >> 20) +
         " MiB; at most " + std::to_string(kMaxPictureFileBytes >> 20) + " MiB)";
}
