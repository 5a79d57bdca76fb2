// SPDX-License-Identifier: MIT
// How the Linux layer lays out an object-access record's texts before its strings: the source
// and computer names, zeros to four bytes, and the Unix account's SID. The translation writes
// its records so, and the wall's definition of an access lays out the same bytes to find the
// picture name in them exactly as the filter will.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace security_audit {

// The source and computer names, as UTF-16 with their terminators, padded to four bytes.
void AppendNames(std::vector<std::uint8_t>& out, std::string_view computer);

// A Unix account as Samba and Windows interoperability name it: S-1-22-1-<uid>.
std::array<std::uint8_t, 16> UnixUserSid(std::uint32_t uid);

}  // namespace security_audit
