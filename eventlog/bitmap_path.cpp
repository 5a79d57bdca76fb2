// SPDX-License-Identifier: MIT
// Deciding whether one event record reports an access to a ".pxp" file, and which bitmap
// stands for it.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "bitmap_path.h"
#include "picture_path.h"
#include "security_audit.h"

namespace {

constexpr DWORD kFixedPartSize = sizeof(EVENTLOGRECORD);
constexpr const char16_t* kSecuritySource = security_audit::kSourceNameUtf16;
// Units of the source name including its terminator.
constexpr std::size_t kSecuritySourceUnits = sizeof(security_audit::kSourceNameUtf16) / sizeof(char16_t);
constexpr DWORD kObjectAccessCode = security_audit::kObjectAccessEvent;
constexpr char16_t kMarker[] = u".pxp";
constexpr std::size_t kMarkerLength = 4;
constexpr char kBitmapSuffix[] = ".bmp";
constexpr std::size_t kBitmapSuffixLength = sizeof(kBitmapSuffix) - 1;

char16_t UnitAt(const BYTE* record, std::size_t at) {
  // Records are little-endian on every platform the program runs on.
  return static_cast<char16_t>(record[at] | (record[at + 1] << 8));
}

// The source name must match unit for unit, terminator included, and lie wholly within the
// bytes read: a record cut short never makes us read past its end.
bool IsFromSecuritySource(const BYTE* record, DWORD n) {
  if (n < kFixedPartSize + kSecuritySourceUnits * sizeof(char16_t)) return false;
  for (std::size_t i = 0; i < kSecuritySourceUnits; ++i) {
    if (UnitAt(record, kFixedPartSize + i * sizeof(char16_t)) != kSecuritySource[i]) return false;
  }
  return true;
}

bool IsObjectAccess(const BYTE* record) {
  DWORD eventId;
  std::memcpy(&eventId, record + offsetof(EVENTLOGRECORD, EventID), sizeof eventId);
  // The upper half holds severity and facility bits, which say nothing about the event.
  return (eventId & 0xFFFFu) == kObjectAccessCode;
}

// The bitmap is looked up in the current directory only, so its name may not lead anywhere
// else. The text comes from the record and a name that runs from the start of the texts can
// hold anything, slashes included.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

// Appends the UTF-8 form of the units [from, to) of the record's texts to `out`, skipping the
// texts' terminators. False for a lone surrogate, which names no file any file system can
// hold, or when the result would not fit in `size` bytes.
bool AppendUtf8(const BYTE* record, std::size_t from, std::size_t to, char* out, std::size_t size,
                std::size_t* length) {
  std::size_t w = 0;
  for (std::size_t at = from; at < to; at += 2) {
    char32_t c = UnitAt(record, at);
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || at + 2 >= to) return false;
      char32_t low = UnitAt(record, at + 2);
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
    if (w + count > size) return false;
    std::memcpy(out + w, bytes, count);
    w += count;
  }
  *length = w;
  return true;
}

}  // namespace

std::optional<std::string> BitmapPathForRecord(const BYTE* record, DWORD n, MissingBitmapHandler missing) {
  if (!IsFromSecuritySource(record, n) || !IsObjectAccess(record)) return std::nullopt;

  // The record's variable part is read as one run of UTF-16 units from the source name on:
  // its texts (source, computer, insertion strings with the object's full path) follow each
  // other, and their terminators are passed over, so the texts read as one text without
  // separators. Every text starts on an even byte, so the units line up with all of them.
  // The search works on the record in place: a record without the marker costs no copy. It
  // jumps from one "." byte to the next; only one that is a whole unit can start the marker.
  const std::size_t end = kFixedPartSize + ((n - kFixedPartSize) & ~std::size_t{1});
  std::size_t dot = 0;
  std::size_t cut = 0;  // just past the marker's last unit: the texts are cut there
  for (const BYTE* p = record + kFixedPartSize; p < record + end; ++p) {
    p = static_cast<const BYTE*>(std::memchr(p, kMarker[0], static_cast<std::size_t>(record + end - p)));
    if (p == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(p - record);
    if ((at & 1) != 0 || p[1] != 0) continue;
    std::size_t seen = 1;
    std::size_t next = at + 2;
    for (; next < end && seen < kMarkerLength; next += 2) {
      char16_t unit = UnitAt(record, next);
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
  if (cut == 0) return std::nullopt;

  // The file name starts after the last backslash before the marker; without one, at the
  // start of the texts.
  std::size_t start = kFixedPartSize;
  for (std::size_t at = dot; at > kFixedPartSize; at -= 2) {
    if (UnitAt(record, at) == u'\\') {
      start = at + 2;
      break;
    }
  }

  // The name in the file system's own form (UTF-8; on Windows too, where the file calls
  // that take it convert it back to UTF-16). A name whose bitmap name would not fit whole is
  // dropped rather than cut: a cut name would be some other file.
  char bitmapPath[kPicturePathSize];
  std::size_t nameLength = 0;
  if (!AppendUtf8(record, start, cut, bitmapPath, kPicturePathSize - 1 - kBitmapSuffixLength, &nameLength))
    return std::nullopt;
  const std::string_view name(bitmapPath, nameLength);
  if (!IsPlainFileName(name)) return std::nullopt;
  std::memcpy(bitmapPath + nameLength, kBitmapSuffix, kBitmapSuffixLength + 1);
  const std::string_view path(bitmapPath, nameLength + kBitmapSuffixLength);

  // Asked of the file system without opening the file: where the bitmaps lie in an audited
  // folder (beside their .pxp files, say), opening one for reading is itself an audited access
  // to a name holding ".pxp", which would bring the same bitmap back in the next pass, and so
  // on without end. The name is given as UTF-8 so that on Windows the wide file calls are used
  // and any name can be found, not only those of the ANSI code page.
  std::error_code error;
  const std::u8string_view utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
  if (!std::filesystem::exists(std::filesystem::path(utf8), error)) {
    if (missing != nullptr && !error) missing(path);
    return std::nullopt;
  }
  return std::string(path);
}
