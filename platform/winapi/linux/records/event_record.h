// SPDX-License-Identifier: MIT
// The Windows event log's record layout: a fixed EVENTLOGRECORD head, the source and computer
// names, the user's SID, the strings, and the length again at the end.
#pragma once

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

// `names` is the source and computer names as every record carries them, padded to four bytes
// (security_audit::AppendNames).
void BuildRecord(std::vector<BYTE>& out, const RecordHead& head, const std::vector<BYTE>& names,
                 std::span<const BYTE> sid, std::span<const std::string_view> strings);

}  // namespace winapi_linux
