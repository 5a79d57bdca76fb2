// SPDX-License-Identifier: MIT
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

void BuildRecord(std::vector<BYTE>& out, const RecordHead& head, const std::vector<BYTE>& names,
                 std::span<const BYTE> sid, std::span<const std::string_view> strings) {
  // Room for the longest the record can be, written in place and cut back to what it took: the
  // vector only grows (and fills with zeros) past the largest record it has held.
  std::size_t room = 0;
  for (std::string_view s : strings) room += security_audit::Utf16Room(s);
  std::size_t most = sizeof(EVENTLOGRECORD) + names.size() + sid.size() + room + 3 + 4;
  if (out.size() < most) out.resize(most);
  BYTE* base = out.data();
  std::size_t at = sizeof(EVENTLOGRECORD);
  std::memcpy(base + at, names.data(), names.size());
  at += names.size();
  std::size_t sidOffset = at;
  if (!sid.empty()) std::memcpy(base + at, sid.data(), sid.size());
  at += sid.size();
  std::size_t stringOffset = at;
  BYTE* w = base + at;
  for (std::string_view s : strings) w = security_audit::WriteText(w, s);
  std::size_t dataOffset = static_cast<std::size_t>(w - base);
  std::size_t padded = (dataOffset + 3) & ~std::size_t{3};
  std::memset(base + dataOffset, 0, padded - dataOffset);
  std::size_t length = padded + 4;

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
  std::memcpy(base, &fixed, sizeof fixed);  // both sides little-endian
  PutDword(out, length - 4, static_cast<DWORD>(length));
  out.resize(length);
}

}  // namespace winapi_linux
