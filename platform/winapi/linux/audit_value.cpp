#include "audit_value.h"

namespace winapi_linux {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Kept by hand rather than libauparse's interpretation of the field, which reads otherwise: it
// writes control characters as octal escapes, keeps "(null)", and ends an argument at a NUL.
std::string DecodeAuditValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return std::string(raw.substr(1, raw.size() - 2));
  if (raw == "(null)" || raw == "(none)") return std::string();
  if (raw.empty() || raw.size() % 2 != 0) return std::string(raw);
  std::string decoded;
  decoded.reserve(raw.size() / 2);
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    int hi = HexValue(raw[i]);
    int lo = HexValue(raw[i + 1]);
    if (hi < 0 || lo < 0) return std::string(raw);
    decoded += static_cast<char>(hi * 16 + lo);
  }
  // Several values (a process title, arguments) are lists joined by NUL bytes.
  for (char& c : decoded) {
    if (c == '\0') c = ' ';
  }
  return decoded;
}

}  // namespace winapi_linux
