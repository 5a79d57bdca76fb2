// SPDX-License-Identifier: MIT
#include "line_head.h"

#include <libaudit.h>

namespace auditformat {

static_assert(kTypeEndOfEvent == AUDIT_EOE);

namespace {

// Every line asks for its type's number, and a log holds a few dozen names: a small cache per
// thread spares libaudit's lookup nearly always.
int TypeNumber(std::string_view type) {
  struct Entry {
    char name[31];
    std::uint8_t length;
    int number;
  };
  thread_local Entry cache[64] = {};
  Entry* entry = nullptr;
  if (type.size() < sizeof Entry::name) {
    std::size_t slot = (type.size() * 31 + static_cast<unsigned char>(type[0]) * 7 +
                        static_cast<unsigned char>(type.back())) & 63;
    entry = &cache[slot];
    if (entry->length == type.size() && std::memcmp(entry->name, type.data(), type.size()) == 0)
      return entry->number;
  }
  char name[72];
  if (type.size() >= sizeof name) return 0;  // longer than any type's name
  std::memcpy(name, type.data(), type.size());
  name[type.size()] = '\0';
  int number = audit_name_to_msg_type(name);
  if (number < 0) number = 0;
  if (entry) {
    std::memcpy(entry->name, type.data(), type.size());
    entry->length = static_cast<std::uint8_t>(type.size());
    entry->number = number;
  }
  return number;
}

// The record types after which libauparse takes an event as complete: user-space and daemon
// records, which come alone; the process title and the end-of-event record, which close a
// syscall event; and the labelled-networking, kernel, anomaly-response and later kinds.
// Everything else (syscall auxiliaries, SELinux and AppArmor, kernel anomalies, integrity)
// waits for the rest of its event. Unknown names wait too.
bool EndsEvent(int t) {
  if (t <= 0) return false;
  return t < AUDIT_FIRST_EVENT || t == AUDIT_EOE || t == AUDIT_PROCTITLE ||
         (t >= AUDIT_MAC_UNLBL_ALLOW && t <= AUDIT_MAC_CALIPSO_DEL) || t == AUDIT_KERNEL || t >= AUDIT_FIRST_ANOM_MSG;
}

// FNV-1a: node names are few and short; 0 is kept for "no node".
std::uint64_t NodeHash(const char* name, std::size_t length) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

const char* Find(const char* p, const char* end, char c) {
  const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return at ? static_cast<const char*>(at) : end;
}

}  // namespace

int RecordTypeNumber(std::string_view type) { return type.empty() ? 0 : TypeNumber(type); }

bool ReadDecimal(const char*& p, const char* end, std::uint64_t* value, bool* overflow, std::size_t maxDigits) {
  const char* begin = p;
  const char* limit = static_cast<std::size_t>(end - p) > maxDigits ? p + maxDigits : end;
  std::uint64_t v = 0;
  for (; p < limit; ++p) {
    unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    v = v * 10 + digit;  // wraps as unsigned arithmetic does
  }
  *value = v;
  if (overflow) {
    // Nineteen digits always fit in 64 bits; twenty fit up to 2^64 - 1, whose digits they are
    // then compared with; more always overflow.
    std::size_t digits = static_cast<std::size_t>(p - begin);
    std::size_t first = 0;
    while (first < digits && begin[first] == '0') ++first;
    digits -= first;
    *overflow = digits > 20 || (digits == 20 && std::memcmp(begin + first, "18446744073709551615", 20) > 0);
  }
  return p > begin;
}

bool ParseLineHead(const char* line, std::size_t length, LineHead* head, bool mayHoldNul, StampCache* stamps) {
  const char* p = line;
  const char* end = line + length;
  std::uint64_t node = 0;
  bool namedNode = true;  // libauparse passes over a record whose node name is empty
  head->hasNode = false;
  if (length > 5 && std::memcmp(line, "node=", 5) == 0) {
    p = Find(line + 5, end, ' ');
    if (p == end) return false;
    node = NodeHash(line + 5, static_cast<std::size_t>(p - (line + 5)));
    namedNode = p > line + 5;
    head->hasNode = true;
    head->nodeEnd = static_cast<std::uint32_t>(p - line);
    ++p;
  }
  if (end - p < 5 || std::memcmp(p, "type=", 5) != 0) return false;
  p += 5;
  // No type's name is longer than 64 bytes: a line without a space that soon is no record.
  const char* type = p;
  p = Find(type, end - type > 65 ? type + 65 : end, ' ');
  if (p == end || p == type || *p != ' ') return false;
  head->typeAt = static_cast<std::uint32_t>(type - line);
  head->typeLength = static_cast<std::uint32_t>(p - type);
  ++p;
  if (end - p < 10 || std::memcmp(p, "msg=audit(", 10) != 0) return false;
  const char* token = p;
  p += 10;
  std::uint64_t seconds, millis, serial;
  bool overflow;
  if (stamps && stamps->length > 0 && static_cast<std::size_t>(end - p) >= stamps->length &&
      std::memcmp(p, stamps->text, stamps->length) == 0) {
    seconds = stamps->seconds;
    millis = stamps->millis;
    serial = stamps->serial;
    overflow = stamps->overflow;
    p += stamps->length - 1;  // at its ')'
  } else {
    const char* stamp = p;
    bool overSeconds, overMillis, overSerial;
    if (!ReadDecimal(p, end, &seconds, &overSeconds) || p >= end || *p++ != '.') return false;
    if (!ReadDecimal(p, end, &millis, &overMillis) || p >= end || *p++ != ':') return false;
    if (!ReadDecimal(p, end, &serial, &overSerial) || p >= end || *p != ')') return false;
    overflow = overSeconds || overMillis || overSerial;
    if (stamps) {
      std::size_t n = static_cast<std::size_t>(p + 1 - stamp);
      stamps->length = n <= sizeof stamps->text ? n : 0;
      if (stamps->length > 0) std::memcpy(stamps->text, stamp, n);
      stamps->seconds = seconds;
      stamps->millis = millis;
      stamps->serial = serial;
      stamps->overflow = overflow;
    }
  }
  if (mayHoldNul && std::memchr(line, '\0', length) != nullptr) return false;
  head->key = EventKey{seconds, static_cast<std::uint32_t>(millis), serial, node};
  head->type = TypeNumber(std::string_view(type, head->typeLength));
  head->endsEvent = EndsEvent(head->type);

  // What libauparse makes of the same head, by experiment with the library: it passes over a
  // record whose node name is empty, whose stamp's token is shorter than "msg=audit(1.001:1):",
  // or whose numbers overflow or give more than 999 milliseconds; and the record of an event
  // stamped at second 0 counts, but none of its fields can be read. auditd writes none of
  // these; a log written by hand or damaged might.
  const char* recordEnd = Find(line, end, '\x1d');
  const char* tokenEnd = recordEnd > token ? Find(token, recordEnd, ' ') : token;
  head->recordEnd = static_cast<std::uint32_t>(recordEnd - line);
  head->accepted = namedNode && recordEnd > token && tokenEnd - token >= 19 && !overflow && millis <= 999;
  head->fieldsAt = static_cast<std::uint32_t>((seconds == 0 ? recordEnd : tokenEnd) - line);
  return true;
}

}  // namespace auditformat
