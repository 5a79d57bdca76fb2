// SPDX-License-Identifier: MIT
#include "audit_value.h"

namespace auditformat {

namespace {

// Hex digits' values by byte; -1 for every other byte.
constexpr struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                 : -1);
    }
  }
} kHex;

}  // namespace

int HexValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// Kept by hand rather than libauparse's interpretation of the field, which reads otherwise: it
// writes control characters as octal escapes, keeps "(null)", and ends an argument at a NUL.
std::string DecodeAuditValue(std::string_view raw) {
  std::string decoded;
  DecodeAuditValue(raw, decoded);
  return decoded;
}

void DecodeAuditValue(std::string_view raw, std::string& out) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    out.assign(raw.data() + 1, raw.size() - 2);
    return;
  }
  if (raw == "(null)" || raw == "(none)") {
    out.clear();
    return;
  }
  if (raw.empty() || raw.size() % 2 != 0) {
    out.assign(raw.data(), raw.size());
    return;
  }
  out.resize(raw.size() / 2);
  char* w = out.data();
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    int hi = HexValue(raw[i]);
    int lo = HexValue(raw[i + 1]);
    if ((hi | lo) < 0) {
      out.assign(raw.data(), raw.size());
      return;
    }
    // Several values (a process title, arguments) are lists joined by NUL bytes.
    char c = static_cast<char>(hi * 16 + lo);
    *w++ = c == '\0' ? ' ' : c;
  }
}

}  // namespace auditformat
