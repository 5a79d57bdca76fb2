// SPDX-License-Identifier: MIT
// UTF-8 text as the event-log record carries it: NUL-terminated UTF-16LE bytes. Here, below
// both, so that one decoder makes those bytes: the Linux layer writes its records with it and
// the wall's access lays out the same texts to read the picture name from, and the two cannot
// differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace security_audit {

// Malformed bytes become U+FFFD, one for each byte.
void AppendText(std::vector<std::uint8_t>& out, std::string_view s);

// The same text written at `w`, which must have room for Utf16Room(s) bytes; returns its end.
// No UTF-8 sequence takes more UTF-16 bytes than it has bytes, so twice the input and the NUL
// are always room enough.
std::uint8_t* WriteText(std::uint8_t* w, std::string_view s);
inline std::size_t Utf16Room(std::string_view s) { return 2 * s.size() + 2; }

}  // namespace security_audit
