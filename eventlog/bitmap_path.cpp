// Deciding whether one event record reports an access to a ".pxp" file, and which bitmap
// stands for it.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "eventlog.h"

namespace {

constexpr DWORD kFixedPartSize = sizeof(EVENTLOGRECORD);
constexpr char16_t kSecuritySource[] = u"Microsoft-Windows-Security-Auditing";
// Units of the source name including its terminator.
constexpr std::size_t kSecuritySourceUnits = sizeof(kSecuritySource) / sizeof(char16_t);
constexpr DWORD kObjectAccessCode = 4663;
constexpr char kMarker[] = ".pxp";
constexpr std::size_t kMarkerLength = sizeof(kMarker) - 1;
constexpr std::size_t kBitmapSuffixLength = 4;  // ".bmp"
constexpr std::size_t kBitmapPathSize = 1024;

// The source name must match unit for unit, terminator included, and lie wholly within the
// bytes read: a record cut short never makes us read past its end.
bool IsFromSecuritySource(const BYTE* record, DWORD n) {
  if (n < kFixedPartSize + kSecuritySourceUnits * sizeof(char16_t)) return false;
  for (std::size_t i = 0; i < kSecuritySourceUnits; ++i) {
    char16_t unit;
    std::memcpy(&unit, record + kFixedPartSize + i * sizeof(char16_t), sizeof unit);
    if (unit != kSecuritySource[i]) return false;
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
// else. The text comes from the record and a name that runs from the start of the flattened
// text can hold anything, slashes included.
bool IsPlainFileName(const char* name, std::size_t length) {
  if (length == 0) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '/' || name[i] == '\\') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> BitmapPathForRecord(const BYTE* record, DWORD n) {
  if (!IsFromSecuritySource(record, n) || !IsObjectAccess(record)) return std::nullopt;

  // Dropping every zero byte turns the record's UTF-16 texts (source, computer, insertion
  // strings with the object's full path) into one 8-bit text that a plain search can scan.
  // At most n - 56 bytes land in n, so it always stays terminated.
  std::vector<char> scratch(n, '\0');
  std::size_t length = 0;
  // Every byte is stored and only a non-zero one is kept: no branch on the data, which is
  // where the filter spends nearly all its time on the records it lets through.
  for (DWORD i = kFixedPartSize; i < n; ++i) {
    scratch[length] = static_cast<char>(record[i]);
    length += record[i] != 0;
  }
  scratch[length] = '\0';

  const char* found = std::strstr(scratch.data(), kMarker);
  if (found == nullptr) return std::nullopt;
  std::size_t k = static_cast<std::size_t>(found - scratch.data());
  const std::size_t dot = k;

  // The file name starts after the last backslash before the marker.
  std::size_t start = 0;
  while (k > 0) {
    if (scratch[k] == '\\') {
      start = k + 1;
      break;
    }
    --k;
  }
  scratch[dot + kMarkerLength] = '\0';

  const char* name = scratch.data() + start;
  const std::size_t nameLength = dot + kMarkerLength - start;
  if (!IsPlainFileName(name, nameLength)) return std::nullopt;
  // A name whose bitmap name would not fit whole is dropped rather than cut: a cut name
  // would be some other file.
  if (nameLength + kBitmapSuffixLength >= kBitmapPathSize) return std::nullopt;

  char bitmapPath[kBitmapPathSize];
  std::snprintf(bitmapPath, sizeof bitmapPath, "%s.bmp", name);

  // Asked of the file system without opening the file: where the bitmaps lie in an audited
  // folder (beside their .pxp files, say), opening one for reading is itself an audited access
  // to a name holding ".pxp", which would bring the same bitmap back in the next pass, and so
  // on without end.
  std::error_code error;
  if (!std::filesystem::exists(bitmapPath, error)) return std::nullopt;
  return std::string(bitmapPath);
}
