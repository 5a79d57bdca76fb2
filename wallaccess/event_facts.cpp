// SPDX-License-Identifier: MIT
#include "event_facts.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "audit_value.h"
#include "record_fields.h"

namespace wallaccess {

namespace {

using auditformat::AuditEvent;
using auditformat::DecodeAuditValue;
using auditformat::ForEachField;
using auditformat::HexValue;
using auditformat::LineHead;
using auditformat::ParseLineHead;

void Assign(std::string& to, std::string_view value) { to.assign(value.data(), value.size()); }

// The rule keys of a syscall record as libauparse reads them, by experiment with the library.
// auditd writes one key quoted, or "(null)"; several keys it writes in hex, separated by the
// byte 0x01. libauparse takes any other value for such hex, as far as its hex digits go (fewer
// than two make the field empty, which then says nothing), up to a NUL byte, and makes every
// key in it a field of its own: the last one is the event's key. A value that holds no key
// leaves the key as it was. Each key comes quoted or, when it holds bytes that need it, in
// hex again; decoded, either is the key's own bytes.
void ReadKey(std::string& key, std::string_view value) {
  if (!value.empty() && (value[0] == '"' || value[0] == '(')) {
    DecodeAuditValue(value, key);
    return;
  }
  std::size_t digits = 0;
  while (digits < value.size() && HexValue(value[digits]) >= 0) ++digits;
  if (digits < 2) return;
  std::string_view last;
  std::size_t start = 0;
  std::string decoded;
  decoded.reserve((digits + 1) / 2);
  for (std::size_t i = 0; i < digits; i += 2) {
    int high = HexValue(value[i]);
    int low = i + 1 < digits ? HexValue(value[i + 1]) : 0;
    char c = static_cast<char>(high * 16 + low);
    if (c == '\0') break;
    decoded += c;
  }
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || decoded[i] == '\x01') {
      if (i > start) last = std::string_view(decoded).substr(start, i - start);
      start = i + 1;
    }
  }
  if (!last.empty()) key.assign(last.data(), last.size());
}

// The fields of a SYSCALL record the translation reads, told apart by length and first letter
// first: most of the record's fields are none of them.
inline __attribute__((always_inline)) void SyscallField(EventFacts& f, std::string_view n, std::string_view value) {
  auto is = [n](const char* name) { return std::memcmp(n.data(), name, n.size()) == 0; };
  switch (n.size()) {
    case 2:
      if (n[0] != 'a') return;
      if (n[1] == '1') Assign(f.a1, value);
      else if (n[1] == '2') Assign(f.a2, value);
      return;
    case 3:
      switch (n[0]) {
        case 'p': if (is("pid")) Assign(f.pid, value); return;
        case 'u': if (is("uid")) Assign(f.uid, value); return;
        case 's': if (is("ses")) Assign(f.ses, value); return;
        case 'k': if (is("key")) ReadKey(f.key, value); return;
        case 'e': if (is("exe")) DecodeAuditValue(value, f.exe); return;
        default: return;
      }
    case 4:
      switch (n[0]) {
        case 'e': if (is("exit")) Assign(f.exitCode, value); return;
        case 'a': if (is("arch")) Assign(f.arch, value); return;
        default: return;
      }
    case 7:
      if (is("success")) Assign(f.success, value);
      else if (is("syscall")) Assign(f.syscallNumber, value);
      return;
    default:
      return;
  }
}

}  // namespace

std::string EnrichedValue(std::string_view tail, std::string_view name) {
  for (std::size_t at = 0; (at = tail.find(name, at)) != std::string_view::npos; at += name.size()) {
    if ((at > 0 && tail[at - 1] != ' ') || tail.substr(at + name.size(), 1) != "=") continue;
    std::string_view value = tail.substr(at + name.size() + 1);
    value = value.substr(0, value.find(' '));
    return DecodeAuditValue(value);
  }
  return std::string();
}

bool WantedRecord(std::string_view type) { return type == "SYSCALL" || type == "CWD" || type == "PATH"; }

bool ReadFacts(const AuditEvent& event, EventFacts& f) {
  bool any = false;
  for (const AuditEvent::Line& l : event.lines) {
    std::string_view line = event.LineText(l);
    std::string_view type = l.head.TypeName(line);
    if (type == "SYSCALL") {
      if (ForEachField(line, l.head, [&f](std::string_view n, std::string_view v) { SyscallField(f, n, v); })) {
        f.syscall = true;
        any = true;
      }
    } else if (type == "CWD") {
      any |= ForEachField(line, l.head, [&f](std::string_view n, std::string_view v) {
        if (n == "cwd") DecodeAuditValue(v, f.cwd);
      });
    } else if (type == "PATH") {
      PathItem path;
      if (ForEachField(line, l.head, [&path](std::string_view n, std::string_view v) {
            if (n == "name") DecodeAuditValue(v, path.name);
            else if (n == "nametype") Assign(path.nametype, v);
          })) {
        f.paths.push_back(std::move(path));
        any = true;
      }
    }
  }
  return any;
}

bool ReadFacts(const std::vector<std::string_view>& lines, EventFacts& facts) {
  AuditEvent event;
  for (std::string_view line : lines) {
    LineHead head;
    if (!ParseLineHead(line.data(), line.size(), &head)) continue;
    event.lines.push_back(AuditEvent::Line{static_cast<std::uint32_t>(event.text.size()),
                                           static_cast<std::uint32_t>(line.size()), head});
    event.text.append(line);
    event.text += '\n';
  }
  return ReadFacts(event, facts);
}

}  // namespace wallaccess
