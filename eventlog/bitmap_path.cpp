// SPDX-License-Identifier: MIT
// Deciding whether one event record reports an access to a ".pxp" file, and which bitmap
// stands for it.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "bitmap_path.h"
#include "picture_name.h"
#include "picture_path.h"
#include "security_audit.h"

namespace {

constexpr DWORD kFixedPartSize = sizeof(EVENTLOGRECORD);
constexpr const char16_t* kSecuritySource = security_audit::kSourceNameUtf16;
// Units of the source name including its terminator.
constexpr std::size_t kSecuritySourceUnits = sizeof(security_audit::kSourceNameUtf16) / sizeof(char16_t);
constexpr DWORD kObjectAccessCode = security_audit::kObjectAccessEvent;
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

}  // namespace

std::optional<std::string> BitmapPathForRecord(const BYTE* record, DWORD n, MissingBitmapHandler missing) {
  if (!IsFromSecuritySource(record, n) || !IsObjectAccess(record)) return std::nullopt;

  // The record's variable part from the source name on holds its texts; the picture name is
  // read from them as the wall's definition of an access reads it.
  const std::size_t texts = kFixedPartSize;
  char bitmapPath[kPicturePathSize];
  const std::size_t nameLength = security_audit::FindPictureName(record + texts, n - texts, bitmapPath);
  if (nameLength == 0) return std::nullopt;
  static_assert(security_audit::kPictureNameRoom + kBitmapSuffixLength < kPicturePathSize);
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
