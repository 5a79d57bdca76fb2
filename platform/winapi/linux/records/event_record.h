// SPDX-License-Identifier: MIT
// The Windows event log's record layout: a fixed EVENTLOGRECORD head, the source and computer
// names, the user's SID, the strings, and the length again at the end.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "winapi.h"

namespace winapi_linux {

struct RecordHead {
  DWORD recordNumber;
  DWORD time;
  DWORD eventId;
  WORD eventType;
  WORD category;
};

void PadTo4(std::vector<BYTE>& out);
// `names` is the source and computer names as every record carries them, padded to four bytes.
void BuildRecord(std::vector<BYTE>& out, const RecordHead& head, const std::vector<BYTE>& names,
                 std::span<const BYTE> sid, std::span<const std::string_view> strings);
// A Unix account as Samba and Windows interoperability name it: S-1-22-1-<uid>.
std::array<BYTE, 16> UnixUserSid(std::uint32_t uid);

}  // namespace winapi_linux
