// SPDX-License-Identifier: MIT
#include "wall_rule.h"

#include <cstdint>

namespace wallaccess {

namespace {

bool CoversSyscall(const audit_rule_data& rule, int machine, const char* name) {
  const int number = audit_name_to_syscall(name, machine);
  if (number < 0 || number / 32 >= AUDIT_BITMASK_SIZE) return false;
  return (rule.mask[number / 32] & (1u << (number % 32))) != 0;
}

}  // namespace

RuleReading ReadRule(const audit_rule_data& rule) {
  RuleReading reading;
  if ((rule.flags & ~AUDIT_FILTER_PREPEND) != AUDIT_FILTER_EXIT || rule.action != AUDIT_ALWAYS) return reading;
  bool hasPerm = false, permRead = false, failuresOnly = false;
  int machine = audit_detect_machine();
  for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
    const std::uint32_t field = rule.fields[i];
    const std::uint32_t op = rule.fieldflags[i];
    const std::uint32_t value = rule.values[i];
    if (field == AUDIT_PERM) {
      hasPerm = true;
      permRead = permRead || (value & AUDIT_PERM_READ) != 0;
    } else if (field == AUDIT_SUCCESS) {
      failuresOnly = (op == AUDIT_EQUAL && value == 0) || (op == AUDIT_NOT_EQUAL && value != 0);
    } else if (field == AUDIT_ARCH && op == AUDIT_EQUAL) {
      machine = audit_elf_to_machine(value);
    } else if (field == AUDIT_LOGINUID || field == AUDIT_LOGINUID_SET) {
      // auid>=1000, auid!=unset and the like: only processes started from a login.
      reading.loginsOnly = true;
    }
  }
  bool reads = permRead;
  if (!hasPerm && machine >= 0) {
    reads = CoversSyscall(rule, machine, "open") || CoversSyscall(rule, machine, "openat") ||
            CoversSyscall(rule, machine, "openat2");
  }
  reading.recordsReads = reads && !failuresOnly;
  if (!reading.recordsReads) reading.loginsOnly = false;
  return reading;
}

}  // namespace wallaccess
