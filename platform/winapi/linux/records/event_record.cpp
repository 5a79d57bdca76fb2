#include "event_record.h"

#include <cstring>

#include "utf16_text.h"

namespace winapi_linux {

namespace {

constexpr DWORD kRecordSignature = 0x654c664c;  // "LfLe"

void PutDword(std::vector<BYTE>& out, std::size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void PadTo4(std::vector<BYTE>& out) { out.resize((out.size() + 3) & ~std::size_t{3}); }

void BuildRecord(std::vector<BYTE>& out, const RecordHead& head, const std::vector<BYTE>& names,
                 std::span<const BYTE> sid, std::span<const std::string_view> strings) {
  out.resize(sizeof(EVENTLOGRECORD));
  out.insert(out.end(), names.begin(), names.end());
  std::size_t sidOffset = out.size();
  out.insert(out.end(), sid.begin(), sid.end());
  std::size_t stringOffset = out.size();
  // Room for every string at once, then cut back to what they took.
  std::size_t room = 0;
  for (std::string_view s : strings) room += Utf16Room(s);
  out.resize(stringOffset + room);
  BYTE* w = out.data() + stringOffset;
  for (std::string_view s : strings) w = WriteText(w, s);
  std::size_t dataOffset = static_cast<std::size_t>(w - out.data());
  out.resize(dataOffset);
  PadTo4(out);
  std::size_t length = out.size() + 4;
  out.resize(length);

  EVENTLOGRECORD fixed{};
  fixed.Length = static_cast<DWORD>(length);
  fixed.Reserved = kRecordSignature;
  fixed.RecordNumber = head.recordNumber;
  fixed.TimeGenerated = head.time;
  fixed.TimeWritten = head.time;
  fixed.EventID = head.eventId;
  fixed.EventType = head.eventType;
  fixed.NumStrings = static_cast<WORD>(strings.size());
  fixed.EventCategory = head.category;
  fixed.StringOffset = static_cast<DWORD>(stringOffset);
  fixed.UserSidLength = static_cast<DWORD>(sid.size());
  fixed.UserSidOffset = sid.empty() ? 0 : static_cast<DWORD>(sidOffset);
  fixed.DataLength = 0;
  fixed.DataOffset = static_cast<DWORD>(dataOffset);
  std::memcpy(out.data(), &fixed, sizeof fixed);  // both sides little-endian
  PutDword(out, length - 4, static_cast<DWORD>(length));
}

std::array<BYTE, 16> UnixUserSid(std::uint32_t uid) {
  std::array<BYTE, 16> sid = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) sid[12 + static_cast<std::size_t>(i)] = static_cast<BYTE>((uid >> (8 * i)) & 0xFF);
  return sid;
}

}  // namespace winapi_linux
