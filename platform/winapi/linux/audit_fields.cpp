#include "audit_fields.h"

#include <cstdint>
#include <utility>

#include "audit_line.h"
#include "audit_value.h"

namespace winapi_linux {

namespace {

// An EXECVE field's argument index: "a3" and the chunks "a3[0]", "a3[1]" of a long one give 3,
// with `chunk` set for the latter; "a3_len" and the other fields give -1.
int ArgumentIndex(std::string_view name, bool* chunk) {
  *chunk = false;
  if (name.size() < 2 || name[0] != 'a' || name[1] < '0' || name[1] > '9') return -1;
  int index = 0;
  std::size_t i = 1;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    index = index * 10 + (name[i] - '0');
    if (index > 1000000) return -1;
  }
  if (i == name.size()) return index;
  if (name[i] == '[') {
    *chunk = true;
    return index;
  }
  return -1;
}

// Digits up to `stop`, as strtoul reads them: false when they overflow an unsigned long.
bool StampNumber(std::string_view& s, char stop, std::uint64_t* value) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (i == 0 || i == s.size() || s[i] != stop) return false;
  s.remove_prefix(i + 1);
  *value = v;
  return true;
}

// Whether libauparse takes a record with this head, "[node=NAME ]type=TYPE msg=audit(S.M:N)…",
// and where its fields begin. By experiment with the library: it passes over a record whose
// node name is empty, whose stamp's token is shorter than "msg=audit(1.001:1):", or whose
// numbers overflow or give more than 999 milliseconds; and the record of an event stamped at
// second 0 counts, but none of its fields can be read. auditd writes none of these; a log
// written by hand or damaged might.
bool AcceptedHead(std::string_view line, std::string_view* fields) {
  if (line.substr(0, 5) == "node=") {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 5) return false;
    line.remove_prefix(space + 1);
  }
  if (line.substr(0, 5) != "type=") return false;
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  line.remove_prefix(space + 1);
  std::size_t end = line.find(' ');
  std::string_view token = line.substr(0, end);
  *fields = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  if (token.size() < 19 || token.substr(0, 10) != "msg=audit(") return false;
  std::string_view stamp = token.substr(10);
  std::uint64_t seconds, millis, serial;
  if (!StampNumber(stamp, '.', &seconds) || !StampNumber(stamp, ':', &millis) || millis > 999 ||
      !StampNumber(stamp, ')', &serial))
    return false;
  if (seconds == 0) *fields = std::string_view();
  return true;
}

// One space-separated token as libauparse makes it a field, by experiment with the library:
// the stamp ("msg=a…") is no field; a user-space message ("msg='…") is read on from after its
// quote; a name loses one '(' in front; an empty value is no field; and the value loses, in
// this order, a ':', a ',', a '\'' and a ')' at its end, the last unless the value is
// "(none)" or "(null)". False when the token makes no field.
bool TokenField(std::string_view token, std::string_view* name, std::string_view* value) {
  if (token.size() > 4 && token[0] == 'm' && token.substr(0, 4) == "msg=") {
    if (token[4] == 'a') return false;
    if (token[4] == '\'') token.remove_prefix(5);
  }
  std::size_t eq = token.find('=');
  if (eq == std::string_view::npos || eq + 1 == token.size()) return false;
  std::string_view n = token.substr(0, eq);
  if (!n.empty() && n[0] == '(') n.remove_prefix(1);
  std::string_view v = token.substr(eq + 1);
  for (char c : {':', ',', '\''}) {
    if (!v.empty() && v.back() == c) v.remove_suffix(1);
  }
  if (!v.empty() && v.back() == ')' && v != "(none)" && v != "(null)") v.remove_suffix(1);
  *name = n;
  *value = v;
  return true;
}

// Calls field(name, value) for each field of a record libauparse takes, after its head (whose
// node and type the facts never use); false when it would pass the record over.
template <typename Field>
bool ForEachField(std::string_view line, Field field) {
  std::string_view rest;
  if (!AcceptedHead(line, &rest)) return false;
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    std::string_view name, value;
    if (TokenField(token, &name, &value)) field(name, value);
  }
  return true;
}

void Assign(std::string& to, std::string_view value) { to.assign(value.data(), value.size()); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The rule keys of a syscall record as libauparse reads them, by experiment with the library.
// auditd writes one key quoted, or "(null)"; several keys it writes in hex, separated by the
// byte 0x01. libauparse takes any other value for such hex, as far as its hex digits go (fewer
// than two make the field empty, which then says nothing), up to a NUL byte, and makes every
// key in it a field of its own: the last one is the event's key. A value that holds no key
// leaves the key as it was. Each key comes quoted or, when it holds bytes that need it, in
// hex again; decoded, either is the key's own bytes.
void ReadKey(std::string& key, std::string_view value) {
  if (!value.empty() && (value[0] == '"' || value[0] == '(')) {
    key = DecodeAuditValue(value);
    return;
  }
  std::size_t digits = 0;
  while (digits < value.size() && HexDigit(value[digits]) >= 0) ++digits;
  if (digits < 2) return;
  std::string_view last;
  std::size_t start = 0;
  std::string decoded;
  decoded.reserve((digits + 1) / 2);
  for (std::size_t i = 0; i < digits; i += 2) {
    int high = HexDigit(value[i]);
    int low = i + 1 < digits ? HexDigit(value[i + 1]) : 0;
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

void SyscallField(EventFacts& f, std::string_view n, std::string_view value) {
  switch (n.size()) {
    case 2:
      if (n == "a1") Assign(f.a1, value);
      else if (n == "a2") Assign(f.a2, value);
      break;
    case 3:
      if (n == "pid") Assign(f.pid, value);
      else if (n == "uid") Assign(f.uid, value);
      else if (n == "ses") Assign(f.ses, value);
      else if (n == "key") ReadKey(f.key, value);
      else if (n == "exe") f.exe = DecodeAuditValue(value);
      break;
    case 4:
      if (n == "exit") Assign(f.exitCode, value);
      else if (n == "ppid") Assign(f.ppid, value);
      else if (n == "arch") Assign(f.arch, value);
      break;
    case 7:
      if (n == "success") Assign(f.success, value);
      else if (n == "syscall") Assign(f.syscallNumber, value);
      break;
    default:
      break;
  }
}

}  // namespace

bool WantedRecord(std::string_view type, bool programStart) {
  return type == "SYSCALL" || type == "EXECVE" || (!programStart && (type == "CWD" || type == "PATH"));
}

bool ReadFacts(const std::vector<std::string_view>& lines, bool programStart, EventFacts& f) {
  bool any = false;
  for (std::string_view line : lines) {
    std::string_view type = TypeName(line);
    if (!WantedRecord(type, programStart)) continue;
    if (type == "SYSCALL") {
      if (ForEachField(line, [&f](std::string_view n, std::string_view v) { SyscallField(f, n, v); })) {
        f.syscall = true;
        any = true;
      }
    } else if (type == "EXECVE") {
      // auditd writes a long argument in chunks, after its length: a1_len=N a1[0]=... a1[1]=...
      // They make one argument again.
      bool read = ForEachField(line, [&f](std::string_view n, std::string_view v) {
        bool chunk = false;
        int index = ArgumentIndex(n, &chunk);
        if (index < 0) return;
        if (chunk && f.args.size() == static_cast<std::size_t>(index) + 1) {
          f.args.back() += DecodeAuditValue(v);
        } else {
          f.args.push_back(DecodeAuditValue(v));
        }
      });
      f.execve = f.execve || read;
      any = any || read;
    } else if (type == "CWD") {
      any |= ForEachField(line, [&f](std::string_view n, std::string_view v) {
        if (n == "cwd") f.cwd = DecodeAuditValue(v);
      });
    } else {
      PathItem path;
      if (ForEachField(line, [&path](std::string_view n, std::string_view v) {
            if (n == "name") path.name = DecodeAuditValue(v);
            else if (n == "nametype") Assign(path.nametype, v);
          })) {
        f.paths.push_back(std::move(path));
        any = true;
      }
    }
  }
  return any;
}

}  // namespace winapi_linux
