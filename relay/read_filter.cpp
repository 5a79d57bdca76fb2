// SPDX-License-Identifier: MIT
#include "read_filter.h"

#include <libaudit.h>

#include <string>
#include <string_view>

#include "audit_value.h"
#include "record_fields.h"

namespace relay {

namespace {

constexpr std::string_view kMarker = ".pxp";

}  // namespace

bool KeepsEvent(const auditformat::AuditEvent& event) {
  bool syscall = false;
  bool failed = false;
  bool named = false;
  std::string decoded;
  for (const auto& line : event.lines) {
    const int type = line.head.type;
    if (type != AUDIT_SYSCALL && type != AUDIT_PATH && type != AUDIT_CWD) continue;
    // Hex-written names are decoded before they are looked at: "plan.pxp" with a space in
    // its folder's name is written in hex, and a marker split across the hex digits would
    // otherwise be missed.
    auditformat::ForEachField(event.LineText(line), line.head, [&](std::string_view name, std::string_view value) {
      if (type == AUDIT_SYSCALL) {
        syscall = true;
        if (name == "success" && value == "no") failed = true;
      } else if ((type == AUDIT_PATH && name == "name") || (type == AUDIT_CWD && name == "cwd")) {
        auditformat::DecodeAuditValue(value, decoded);
        if (decoded.find(kMarker) != std::string::npos) named = true;
      }
    });
  }
  return syscall && !failed && named;
}

}  // namespace relay
