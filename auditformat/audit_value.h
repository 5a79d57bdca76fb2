// SPDX-License-Identifier: MIT
// The values of auditd's records as they are written in the log.
#pragma once

#include <string>
#include <string_view>

namespace auditformat {

// A hex digit's value; -1 for any other byte.
int HexValue(char c);

// Audit values are written quoted, as upper-case hex when they hold spaces or unusual bytes,
// or bare; "(null)" is an absent value.
std::string DecodeAuditValue(std::string_view raw);
// The same into `out`, which keeps the room it has.
void DecodeAuditValue(std::string_view raw, std::string& out);

}  // namespace auditformat
