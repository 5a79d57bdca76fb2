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

// The kernel's comparison of a call's outcome with a rule's field: both sides as unsigned
// 32-bit numbers, so `-F exit=-EACCES` is compared with the error's two's complement.
bool Compares(std::uint32_t left, std::uint32_t op, std::uint32_t right) {
  switch (op) {
    case AUDIT_EQUAL: return left == right;
    case AUDIT_NOT_EQUAL: return left != right;
    case AUDIT_LESS_THAN: return left < right;
    case AUDIT_LESS_THAN_OR_EQUAL: return left <= right;
    case AUDIT_GREATER_THAN: return left > right;
    case AUDIT_GREATER_THAN_OR_EQUAL: return left >= right;
    case AUDIT_BIT_MASK: return (left & right) != 0;
    case AUDIT_BIT_TEST: return (left & right) == right;
    default: return false;
  }
}

// Whether a successful open that returned `descriptor` passes the rule's success and exit
// fields, as the kernel's filter decides them: success=1 compares "succeeded" (1) with 1,
// success=0 compares it with "failed" (2); exit compares the returned number.
bool PassesOutcome(const audit_rule_data& rule, std::uint32_t descriptor) {
  for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
    const std::uint32_t op = rule.fieldflags[i];
    const std::uint32_t value = rule.values[i];
    if (rule.fields[i] == AUDIT_SUCCESS && !Compares(1, op, value != 0 ? 1 : 2)) return false;
    if (rule.fields[i] == AUDIT_EXIT && !Compares(descriptor, op, value)) return false;
  }
  return true;
}

// A program that reads a file gets one of its lowest free descriptors. A rule whose outcome
// fields let none of those through (failures only: success=0, exit=-EACCES, exit=-EPERM)
// records no read the wall acts on.
bool RecordsSuccess(const audit_rule_data& rule) {
  constexpr std::uint32_t kDescriptors = 1024;
  for (std::uint32_t descriptor = 0; descriptor < kDescriptors; ++descriptor) {
    if (PassesOutcome(rule, descriptor)) return true;
  }
  return false;
}

}  // namespace

RuleReading ReadRule(const audit_rule_data& rule) {
  RuleReading reading;
  if ((rule.flags & ~AUDIT_FILTER_PREPEND) != AUDIT_FILTER_EXIT || rule.action != AUDIT_ALWAYS) return reading;
  bool hasPerm = false, permRead = false;
  int machine = audit_detect_machine();
  for (std::uint32_t i = 0; i < rule.field_count && i < AUDIT_MAX_FIELDS; ++i) {
    const std::uint32_t field = rule.fields[i];
    const std::uint32_t op = rule.fieldflags[i];
    const std::uint32_t value = rule.values[i];
    if (field == AUDIT_PERM) {
      hasPerm = true;
      permRead = permRead || (value & AUDIT_PERM_READ) != 0;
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
  reading.recordsReads = reads && RecordsSuccess(rule);
  if (!reading.recordsReads) reading.loginsOnly = false;
  return reading;
}

}  // namespace wallaccess
