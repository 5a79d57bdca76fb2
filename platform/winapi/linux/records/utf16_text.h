// SPDX-License-Identifier: MIT
// UTF-8 text as the event-log record carries it: NUL-terminated UTF-16LE.
#pragma once

#include <string_view>
#include <vector>

#include "winapi.h"

namespace winapi_linux {

// Malformed bytes become U+FFFD, one for each byte.
void AppendText(std::vector<BYTE>& out, std::string_view s);

// The same text written at `w`, which must have room for Utf16Room(s) bytes; returns its end.
// No UTF-8 sequence takes more UTF-16 bytes than it has bytes, so twice the input and the NUL
// are always room enough.
BYTE* WriteText(BYTE* w, std::string_view s);
inline std::size_t Utf16Room(std::string_view s) { return 2 * s.size() + 2; }

}  // namespace winapi_linux
