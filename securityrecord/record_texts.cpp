// SPDX-License-Identifier: MIT
#include "record_texts.h"

#include "security_audit.h"
#include "utf16_text.h"

namespace security_audit {

void AppendNames(std::vector<std::uint8_t>& out, std::string_view computer) {
  AppendText(out, kSourceNameUtf8);
  AppendText(out, computer);
  out.resize((out.size() + 3) & ~std::size_t{3});
}

// Revision 1, two parts, authority 22 (big-endian, as SIDs write it), then the parts 1 and the
// uid, little-endian.
std::array<std::uint8_t, 16> UnixUserSid(std::uint32_t uid) {
  std::array<std::uint8_t, 16> sid = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) sid[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((uid >> (8 * i)) & 0xFF);
  return sid;
}

}  // namespace security_audit
