// SPDX-License-Identifier: MIT
#include "picture_name.h"

#include <cstring>
#include <string_view>

namespace security_audit {

namespace {

constexpr char16_t kMarker[] = u".pxp";
constexpr std::size_t kMarkerLength = 4;

char16_t UnitAt(const std::uint8_t* texts, std::size_t at) {
  // Records are little-endian on every platform the program runs on.
  return static_cast<char16_t>(texts[at] | (texts[at + 1] << 8));
}

// The bitmap is looked up in the current directory only, so its name may not lead anywhere
// else. The text comes from the record and a name that runs from the start of the texts can
// hold anything, slashes included.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

// Writes the UTF-8 form of the units [from, to) of the texts to `out`, skipping the texts'
// terminators. False for a lone surrogate, which names no file any file system can hold, or
// when the result would not fit in `room` bytes.
bool WriteUtf8(const std::uint8_t* texts, std::size_t from, std::size_t to, char* out, std::size_t room,
               std::size_t* length) {
  std::size_t w = 0;
  for (std::size_t at = from; at < to; at += 2) {
    char32_t c = UnitAt(texts, at);
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || at + 2 >= to) return false;
      char32_t low = UnitAt(texts, at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    char bytes[4];
    std::size_t count;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      count = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      count = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      count = 4;
    }
    if (w + count > room) return false;
    std::memcpy(out + w, bytes, count);
    w += count;
  }
  *length = w;
  return true;
}

}  // namespace

std::size_t FindPictureName(const std::uint8_t* texts, std::size_t size, char* name) {
  // The texts (source, computer, insertion strings with the object's full path) follow each
  // other, and their terminators are passed over, so they read as one text without separators.
  // Every text starts on an even byte, so the units line up with all of them. The search works
  // on the record in place: texts without the marker cost no copy. It jumps from one "." byte
  // to the next; only one that is a whole unit can start the marker.
  const std::size_t end = size & ~std::size_t{1};
  std::size_t dot = 0;
  std::size_t cut = 0;  // just past the marker's last unit: the texts are cut there
  for (const std::uint8_t* p = texts; p < texts + end; ++p) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, kMarker[0], static_cast<std::size_t>(texts + end - p)));
    if (p == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(p - texts);
    if ((at & 1) != 0 || p[1] != 0) continue;
    std::size_t seen = 1;
    std::size_t next = at + 2;
    for (; next < end && seen < kMarkerLength; next += 2) {
      char16_t unit = UnitAt(texts, next);
      if (unit == 0) continue;
      if (unit != kMarker[seen]) break;
      ++seen;
    }
    if (seen == kMarkerLength) {
      dot = at;
      cut = next;
      break;
    }
  }
  if (cut == 0) return 0;

  // The file name starts after the last backslash before the marker; without one, at the
  // start of the texts.
  std::size_t start = 0;
  for (std::size_t at = dot; at > 0; at -= 2) {
    if (UnitAt(texts, at) == u'\\') {
      start = at + 2;
      break;
    }
  }

  // The name in the file system's own form (UTF-8; on Windows too, where the file calls that
  // take it convert it back to UTF-16). A name whose bitmap name would not fit whole is dropped
  // rather than cut: a cut name would be some other file.
  std::size_t length = 0;
  if (!WriteUtf8(texts, start, cut, name, kPictureNameRoom, &length)) return 0;
  if (!IsPlainFileName(std::string_view(name, length))) return 0;
  return length;
}

}  // namespace security_audit
