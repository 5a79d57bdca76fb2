#include "audit_fields.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <utility>

#include "audit_line.h"
#include "audit_value.h"

namespace winapi_linux {

namespace {

// Digits up to `stop`, as strtoul reads them: false when they overflow an unsigned long.
bool StampNumber(const char*& p, const char* end, char stop, std::uint64_t* value) {
  std::uint64_t v = 0;
  const char* begin = p;
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, digit, &v)) return false;
  }
  if (p == begin || p == end || *p != stop) return false;
  ++p;
  *value = v;
  return true;
}

// Where the token at `p` ends (at the next space, or `end`), and where its first '=' is (null
// when it has none). Tokens are short: sixteen bytes at a time finds both at once nearly always.
inline const char* TokenEnd(const char* p, const char* end, const char** eq) {
  const char* e = nullptr;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i equals = _mm_set1_epi8('=');
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)));
    unsigned eqs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, equals)));
    if (spaces != 0) {
      unsigned before = (1u << __builtin_ctz(spaces)) - 1;
      if (!e && (eqs & before) != 0) e = p + __builtin_ctz(eqs);
      *eq = e;
      return p + __builtin_ctz(spaces);
    }
    if (!e && eqs != 0) e = p + __builtin_ctz(eqs);
    p += 16;
  }
#endif
  for (; p < end && *p != ' '; ++p) {
    if (!e && *p == '=') e = p;
  }
  *eq = e;
  return p;
}

// The stamp's token last taken, with what it said: an event's records carry the same stamp,
// so the numbers of most records need no second look.
struct StampSeen {
  std::string_view token;
  bool secondZero = false;
};

// Whether libauparse takes a record with this head, "[node=NAME ]type=TYPE msg=audit(S.M:N)…",
// and where its fields begin. By experiment with the library: it passes over a record whose
// node name is empty, whose stamp's token is shorter than "msg=audit(1.001:1):", or whose
// numbers overflow or give more than 999 milliseconds; and the record of an event stamped at
// second 0 counts, but none of its fields can be read. auditd writes none of these; a log
// written by hand or damaged might.
bool AcceptedHead(std::string_view line, const char** fields, StampSeen& seen) {
  const char* p = line.data();
  const char* end = p + line.size();
  const char* eq;
  if (line.size() > 5 && std::memcmp(p, "node=", 5) == 0) {
    p = TokenEnd(p, end, &eq);
    if (p == end || p == line.data() + 5) return false;
    ++p;
  }
  if (end - p < 5 || std::memcmp(p, "type=", 5) != 0) return false;
  p = TokenEnd(p, end, &eq);
  if (p == end) return false;
  ++p;
  const char* token = p;
  const char* tokenEnd = TokenEnd(p, end, &eq);
  if (tokenEnd - token < 19 || std::memcmp(token, "msg=audit(", 10) != 0) return false;
  std::string_view stamp(token, static_cast<std::size_t>(tokenEnd - token));
  if (stamp != seen.token) {
    p = token + 10;
    std::uint64_t seconds, millis, serial;
    if (!StampNumber(p, tokenEnd, '.', &seconds) || !StampNumber(p, tokenEnd, ':', &millis) || millis > 999 ||
        !StampNumber(p, tokenEnd, ')', &serial))
      return false;
    seen = StampSeen{stamp, seconds == 0};
  }
  *fields = seen.secondZero ? end : tokenEnd;
  return true;
}

// Calls field(name, value) for each field of a record libauparse takes, after its head (whose
// node and type the facts never use); false when it would pass the record over. How a token
// becomes a field, by experiment with the library: the stamp ("msg=a…") is no field; a
// user-space message ("msg='…") is read on from after its quote; a name loses one '(' in
// front; an empty value is no field; and the value loses, in this order, a ':', a ',', a '\''
// and a ')' at its end, the last unless the value is "(none)" or "(null)".
template <typename Field>
bool ForEachField(std::string_view line, StampSeen& seen, Field field) {
  const char* p;
  if (!AcceptedHead(line, &p, seen)) return false;
  const char* end = line.data() + line.size();
  while (p < end) {
    if (*p == ' ') {  // runs of spaces make no empty fields
      ++p;
      continue;
    }
    const char* token = p;
    const char* eq;
    p = TokenEnd(p, end, &eq);
    if (!eq) continue;
    if (eq - token == 3 && p - token > 4 && std::memcmp(token, "msg", 3) == 0) {
      if (token[4] == 'a') continue;
      if (token[4] == '\'') {
        token += 5;
        eq = static_cast<const char*>(std::memchr(token, '=', static_cast<std::size_t>(p - token)));
        if (!eq) continue;
      }
    }
    if (eq + 1 == p) continue;
    std::string_view name(token, static_cast<std::size_t>(eq - token));
    if (!name.empty() && name[0] == '(') name.remove_prefix(1);
    std::string_view v(eq + 1, static_cast<std::size_t>(p - (eq + 1)));
    if (v.back() == ':') v.remove_suffix(1);
    if (!v.empty() && v.back() == ',') v.remove_suffix(1);
    if (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    if (!v.empty() && v.back() == ')' && v != "(none)" && v != "(null)") v.remove_suffix(1);
    field(name, v);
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
    DecodeAuditValue(value, key);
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
        case 'p': if (is("ppid")) Assign(f.ppid, value); return;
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

bool WantedRecord(std::string_view type, bool programStart) {
  return type == "SYSCALL" || type == "EXECVE" || (!programStart && (type == "CWD" || type == "PATH"));
}

bool ReadFacts(const std::vector<std::string_view>& lines, bool programStart, EventFacts& facts) {
  std::vector<std::string_view> types;
  types.reserve(lines.size());
  for (std::string_view line : lines) types.push_back(TypeName(line));
  return ReadFacts(lines, types, programStart, facts);
}

bool ReadFacts(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& types,
               bool programStart, EventFacts& f) {
  bool any = false;
  StampSeen seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view type = types[i];
    if (!WantedRecord(type, programStart)) continue;
    if (type == "SYSCALL") {
      if (ForEachField(line, seen, [&f](std::string_view n, std::string_view v) { SyscallField(f, n, v); })) {
        f.syscall = true;
        any = true;
      }
    } else if (type == "EXECVE") {
      // auditd writes a long argument in chunks, after its length: a1_len=N a1[0]=... a1[1]=...
      // They make one argument again.
      bool read = ForEachField(line, seen, [&f](std::string_view n, std::string_view v) {
        bool chunk = false;
        int index = ArgumentIndex(n, &chunk);
        if (index < 0) return;
        if (chunk && f.args.size() == static_cast<std::size_t>(index) + 1) {
          f.args.back() += DecodeAuditValue(v);
        } else {
          DecodeAuditValue(v, f.args.emplace_back());
        }
      });
      f.execve = f.execve || read;
      any = any || read;
    } else if (type == "CWD") {
      any |= ForEachField(line, seen, [&f](std::string_view n, std::string_view v) {
        if (n == "cwd") DecodeAuditValue(v, f.cwd);
      });
    } else {
      PathItem path;
      if (ForEachField(line, seen, [&path](std::string_view n, std::string_view v) {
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

}  // namespace winapi_linux
