#include "audit_translate.h"

#include <auparse.h>
#include <libaudit.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace winapi_linux {

struct PathItem {
  std::string name;
  std::string nametype;
};

// What one event says, gathered field by field.
struct EventFacts {
  bool syscall = false;
  bool execve = false;
  std::string success, key, exitCode, pid, ppid, uid, ses, exe, syscallName, syscallNumber, arch, a1, a2;
  std::string enrichedUser;
  std::string cwd;
  std::vector<PathItem> paths;
  std::vector<std::string> args;
};

struct RecordHead {
  DWORD recordNumber;
  DWORD time;
  DWORD eventId;
  WORD eventType;
  WORD category;
};

namespace {

constexpr DWORD kRecordSignature = 0x654c664c;  // "LfLe"
constexpr int kTypeSyscall = 1300;
constexpr int kTypePath = 1302;
constexpr int kTypeCwd = 1307;
constexpr int kTypeExecve = 1309;

// Access rights as the object-access event lists them.
constexpr DWORD kReadData = 0x1;
constexpr DWORD kWriteData = 0x2;
constexpr DWORD kExecute = 0x20;
constexpr DWORD kDelete = 0x10000;

// Writes one code point as UTF-16LE at `w`; returns the new end.
BYTE* PutUtf16(BYTE* w, char32_t c) {
  auto unit = [&w](std::uint32_t u) {
    *w++ = static_cast<BYTE>(u & 0xFF);
    *w++ = static_cast<BYTE>((u >> 8) & 0xFF);
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  } else {
    unit(c);
  }
  return w;
}

// UTF-8 in, NUL-terminated UTF-16LE out; malformed bytes become U+FFFD. No UTF-8 sequence
// takes more UTF-16 bytes than it has bytes, so twice the input is always room enough.
void AppendText(std::vector<BYTE>& out, std::string_view s) {
  std::size_t start = out.size();
  out.resize(start + 2 * s.size() + 2);
  BYTE* w = out.data() + start;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Nearly all audit text is ASCII: sixteen bytes at a time while it is.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= s.size()) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_unpackhi_epi8(bytes, zero));
    w += 32;
    i += 16;
  }
#endif
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // nearly all audit text
      *w++ = b;
      *w++ = 0;
      ++i;
      continue;
    }
    char32_t c;
    std::size_t extra;
    if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      w = PutUtf16(w, 0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t j = 1; j <= extra; ++j) {
      if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      w = PutUtf16(w, 0xFFFD);
      ++i;
      continue;
    }
    w = PutUtf16(w, c);
    i += extra + 1;
  }
  *w++ = 0;
  *w++ = 0;
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void PutDword(std::vector<BYTE>& out, std::size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
}

void PadTo4(std::vector<BYTE>& out) { out.resize((out.size() + 3) & ~std::size_t{3}); }


// `names` is the source and computer names as every record carries them, padded to four bytes.
void BuildRecord(std::vector<BYTE>& out, const RecordHead& head, const std::vector<BYTE>& names,
                 const std::vector<BYTE>& sid, const std::vector<std::string_view>& strings) {
  out.resize(sizeof(EVENTLOGRECORD));
  out.insert(out.end(), names.begin(), names.end());
  std::size_t sidOffset = out.size();
  out.insert(out.end(), sid.begin(), sid.end());
  std::size_t stringOffset = out.size();
  for (std::string_view s : strings) AppendText(out, s);
  std::size_t dataOffset = out.size();
  PadTo4(out);
  std::size_t length = out.size() + 4;
  out.resize(length);

  EVENTLOGRECORD fixed{};
  fixed.Length = static_cast<DWORD>(length);
  fixed.Reserved = kRecordSignature;
  fixed.RecordNumber = head.recordNumber;
  fixed.TimeGenerated = head.time;
  fixed.TimeWritten = head.time;
  fixed.EventID = head.eventId;
  fixed.EventType = head.eventType;
  fixed.NumStrings = static_cast<WORD>(strings.size());
  fixed.EventCategory = head.category;
  fixed.StringOffset = static_cast<DWORD>(stringOffset);
  fixed.UserSidLength = static_cast<DWORD>(sid.size());
  fixed.UserSidOffset = sid.empty() ? 0 : static_cast<DWORD>(sidOffset);
  fixed.DataLength = 0;
  fixed.DataOffset = static_cast<DWORD>(dataOffset);
  std::memcpy(out.data(), &fixed, sizeof fixed);  // both sides little-endian
  PutDword(out, length - 4, static_cast<DWORD>(length));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint64_t ParseUnsigned(const std::string& s, int base) {
  if (s.empty()) return 0;
  // Ids and numbers in decimal are nearly always plain digits, which need no library call.
  if (base == 10 && s.size() <= 19) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    if (i == s.size()) return v;
  }
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  return static_cast<std::uint64_t>(v);
}

std::string Hex(std::uint64_t v) {
  char text[24];
  char* end = text + sizeof text;
  char* w = end;
  do {
    *--w = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  *--w = 'x';
  *--w = '0';
  return std::string(w, end);
}

// A Unix account as Samba and Windows interoperability name it: S-1-22-1-<uid>.
std::vector<BYTE> UnixUserSid(std::uint32_t uid) {
  std::vector<BYTE> sid = {1, 2, 0, 0, 0, 0, 0, 22};
  for (std::uint32_t sub : {std::uint32_t{1}, uid}) {
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<BYTE>((sub >> (8 * i)) & 0xFF));
  }
  return sid;
}

// The call's name: auditd's interpreted tail gives it; without one, libaudit's table for the
// record's own architecture does (numbers differ between architectures).
std::string SyscallName(const EventFacts& f) {
  if (!f.syscallName.empty()) return f.syscallName;
  if (f.syscallNumber.empty() || f.arch.empty()) return std::string();
  int machine = audit_elf_to_machine(static_cast<unsigned int>(ParseUnsigned(f.arch, 16)));
  if (machine < 0) return std::string();
  const char* name = audit_syscall_to_name(static_cast<int>(ParseUnsigned(f.syscallNumber, 10)), machine);
  return name ? name : std::string();
}

bool RemovesName(const std::string& name) {
  return name == "unlink" || name == "unlinkat" || name == "rmdir" || name == "rename" || name == "renameat" ||
         name == "renameat2";
}

// What the access asked for: the open mode in the flags argument, or the call itself.
DWORD AccessMask(const EventFacts& f, const std::string& name) {
  std::string flags;
  if (name == "open") flags = f.a1;
  if (name == "openat") flags = f.a2;
  if (name == "creat") return kWriteData;
  if (name == "execve" || name == "execveat") return kExecute;
  if (RemovesName(name)) return kDelete;
  if (flags.empty()) return kReadData;
  switch (ParseUnsigned(flags, 16) & 3) {
    case 1: return kWriteData;
    case 2: return kReadData | kWriteData;
    default: return kReadData;
  }
}

std::string AccessList(DWORD mask) {
  std::string list;
  if (mask & kDelete) list += "%%1537\n\t\t\t\t";
  if (mask & kReadData) list += "%%4416\n\t\t\t\t";
  if (mask & kWriteData) list += "%%4417\n\t\t\t\t";
  if (mask & kExecute) list += "%%4421\n\t\t\t\t";
  return list;
}

// The file the access was about: the opened, deleted or created item, not its parent
// directory. A rename records the old name as deleted and the new one as created; the item
// renamed is the old one.
const PathItem* ObjectItem(const std::vector<PathItem>& paths) {
  for (const char* wanted : {"NORMAL", "DELETE", "CREATE", "UNKNOWN"}) {
    for (const PathItem& p : paths) {
      if (p.nametype == wanted && !p.name.empty()) return &p;
    }
  }
  for (const PathItem& p : paths) {
    if (!p.name.empty() && p.nametype != "PARENT") return &p;
  }
  for (const PathItem& p : paths) {
    if (!p.name.empty()) return &p;
  }
  return nullptr;
}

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

void CollectRecord(auparse_state_t* au, EventFacts& f) {
  int type = auparse_get_type(au);
  if (type == kTypeSyscall) f.syscall = true;
  if (type == kTypeExecve) f.execve = true;
  PathItem path;
  if (auparse_first_field(au) <= 0) return;
  do {
    const char* fieldName = auparse_get_field_name(au);
    const char* value = auparse_get_field_str(au);
    if (!fieldName || !value) continue;
    std::string_view n(fieldName);
    if (type == kTypeSyscall) {
      if (n == "success") f.success = value;
      else if (n == "key") f.key = DecodeAuditValue(value);
      else if (n == "exit") f.exitCode = value;
      else if (n == "pid") f.pid = value;
      else if (n == "ppid") f.ppid = value;
      else if (n == "uid") f.uid = value;
      else if (n == "ses") f.ses = value;
      else if (n == "exe") f.exe = DecodeAuditValue(value);
      else if (n == "syscall") f.syscallNumber = value;
      else if (n == "arch") f.arch = value;
      else if (n == "a1") f.a1 = value;
      else if (n == "a2") f.a2 = value;
    } else if (type == kTypeCwd) {
      if (n == "cwd") f.cwd = DecodeAuditValue(value);
    } else if (type == kTypePath) {
      if (n == "name") path.name = DecodeAuditValue(value);
      else if (n == "nametype") path.nametype = value;
    } else if (type == kTypeExecve) {
      // auditd writes a long argument in chunks, after its length: a1_len=N a1[0]=... a1[1]=...
      // They make one argument again.
      bool chunk = false;
      int index = ArgumentIndex(n, &chunk);
      if (index < 0) continue;
      if (chunk && f.args.size() == static_cast<std::size_t>(index) + 1) {
        f.args.back() += DecodeAuditValue(value);
      } else {
        f.args.push_back(DecodeAuditValue(value));
      }
    }
  } while (auparse_next_field(au) > 0);
  if (type == kTypePath) f.paths.push_back(std::move(path));
}

// The record type's name at the start of one line.
std::string_view TypeName(std::string_view line) {
  if (line.substr(0, 5) == "node=") {
    std::size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (line.substr(0, 5) != "type=") return std::string_view();
  line.remove_prefix(5);
  return line.substr(0, line.find(' '));
}

// One field of auditd's interpreted tail: NAME=value or NAME="value".
std::string EnrichedValue(std::string_view tail, std::string_view name) {
  for (std::size_t at = 0; (at = tail.find(name, at)) != std::string_view::npos; at += name.size()) {
    if ((at > 0 && tail[at - 1] != ' ') || tail.substr(at + name.size(), 1) != "=") continue;
    std::string_view value = tail.substr(at + name.size() + 1);
    value = value.substr(0, value.find(' '));
    return DecodeAuditValue(std::string(value));
  }
  return std::string();
}

// Whether a record reports a failure: a failed call or a user-space "res=failed"/"res=0".
bool SaysFailed(std::string_view line) {
  // Both texts end in "s=", which is rare in a record, while their first characters are
  // everywhere: look for that pair, sixteen places at a time, and check what stands around it.
  // The first "res=" decides, as the first one found from the start.
  const char* d = line.data();
  const std::size_t n = line.size();
  bool failedCall = false;
  std::size_t res = std::string_view::npos;
  auto at = [&](std::size_t i) {
    if (i >= 2 && d[i - 2] == 'r' && d[i - 1] == 'e') {
      if (res == std::string_view::npos) res = i - 2;
    } else if (i >= 7 && n - i >= 5 && std::memcmp(d + i - 7, " success=no ", 12) == 0) {
      failedCall = true;
    }
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8('s');
  const __m128i eq = _mm_set1_epi8('=');
  for (; i + 17 <= n; i += 16) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(second, eq))));
    while (mask != 0) {
      at(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    if (d[i] == 's' && d[i + 1] == '=') at(i);
  }
  if (failedCall) return true;
  if (res == std::string_view::npos) return false;
  std::string_view value = line.substr(res + 4, 6);
  return value.substr(0, 6) == "failed" || value == "0" || value.substr(0, 2) == "0 " || value.substr(0, 2) == "0'";
}

// The fields a program start's record is made of.
bool WantedProgramStartField(std::string_view name) {
  return name == "pid" || name == "ppid" || name == "uid" || name == "ses" || name == "exe";
}

// The fields a file access's record is made of.
bool WantedSyscallField(std::string_view name) {
  switch (name.size()) {
    case 2: return name == "a1" || name == "a2";
    case 3: return name == "key" || name == "pid" || name == "uid" || name == "ses" || name == "exe";
    case 4: return name == "exit" || name == "ppid" || name == "arch";
    case 7: return name == "success" || name == "syscall";
    default: return false;
  }
}

// Appends one record to libauparse's input with only the fields the translation reads: the
// library's cost is per field, and it reads each space-separated NAME=value on its own, so
// the fields kept read exactly as in the whole record. The head (node, type and stamp) stays
// as written.
template <typename Wanted>
void AppendFields(std::string& feed, std::string_view line, Wanted wanted) {
  std::size_t stamp = line.find("msg=audit(");
  std::size_t headEnd = stamp == std::string_view::npos ? std::string_view::npos : line.find(' ', stamp);
  if (headEnd == std::string_view::npos) {
    feed.append(line);
    feed += '\n';
    return;
  }
  feed.append(line.substr(0, headEnd));
  for (std::size_t at = headEnd; at < line.size();) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view field = line.substr(at, end - at);
    std::size_t eq = field.find('=');
    if (eq != std::string_view::npos && wanted(field.substr(0, eq))) {
      feed += ' ';
      feed.append(field);
    }
    at = end + 1;
  }
  feed += '\n';
}

}  // namespace

std::string DecodeAuditValue(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return raw.substr(1, raw.size() - 2);
  if (raw == "(null)" || raw == "(none)") return std::string();
  if (raw.empty() || raw.size() % 2 != 0) return raw;
  std::string decoded;
  decoded.reserve(raw.size() / 2);
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    int hi = HexValue(raw[i]);
    int lo = HexValue(raw[i + 1]);
    if (hi < 0 || lo < 0) return raw;
    decoded += static_cast<char>(hi * 16 + lo);
  }
  // Several values (a process title, arguments) are lists joined by NUL bytes.
  for (char& c : decoded) {
    if (c == '\0') c = ' ';
  }
  return decoded;
}

// An absolute name with nothing to fold: no empty, "." or ".." part and no backslash. Most
// names are like this, and need only their separators turned.
bool PlainAbsolute(const std::string& name) {
  if (name.size() < 2 || name[0] != '/' || name.back() == '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\') return false;
    if (c != '/') continue;
    char next = name[i + 1];  // the name does not end in '/', so there is a next character
    if (next == '/') return false;
    if (next == '.') {
      char after = i + 2 < name.size() ? name[i + 2] : '/';
      if (after == '/' || (after == '.' && (i + 3 >= name.size() || name[i + 3] == '/'))) return false;
    }
  }
  return true;
}

std::string WindowsPath(const std::string& name, const std::string& cwd) {
  if (PlainAbsolute(name)) {
    std::string out = name;
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  std::string full = (!name.empty() && name[0] == '/') || cwd.empty() ? name : cwd + "/" + name;
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  bool absolute = !full.empty() && full[0] == '/';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || absolute) out += '\\';
    // A backslash is an ordinary character in a Linux name but a separator in a Windows
    // path; kept, it would make "a\\b.pxp" read as the file "b.pxp". The full-width reverse
    // solidus keeps the name whole and readable.
    for (char c : parts[i]) {
      if (c == '\\') {
        out += "\xEF\xBC\xBC";
      } else {
        out += c;
      }
    }
  }
  return out.empty() ? std::string(absolute ? "\\" : "") : out;
}

RecordTranslator::RecordTranslator() : parser_(auparse_init(AUSOURCE_BUFFER, "")) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  computer_ = host;
  AppendText(names_, security_audit::kSourceNameUtf8);
  AppendText(names_, computer_);
  PadTo4(names_);
}

RecordTranslator::~RecordTranslator() {
  if (parser_) auparse_destroy(parser_);
}

std::string RecordTranslator::UserName(std::uint32_t uid) {
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  std::string name = std::to_string(uid);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> scratch(4096);
  if (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found) name = found->pw_name;
  if (users_.size() > 4096) users_.clear();
  users_.emplace(uid, name);
  return name;
}

// The source and computer names as the event's record carries them: built once for this
// machine, and again only when the node named in the log changes.
const std::vector<BYTE>& RecordTranslator::Names() {
  if (eventComputer_ == computer_) return names_;
  if (nodeNames_.empty() || nodeNamesFor_ != eventComputer_) {
    nodeNames_.clear();
    AppendText(nodeNames_, security_audit::kSourceNameUtf8);
    AppendText(nodeNames_, eventComputer_);
    PadTo4(nodeNames_);
    nodeNamesFor_ = eventComputer_;
  }
  return nodeNames_;
}

int RecordTranslator::TypeNumber(std::string_view name) {
  auto it = types_.find(name);
  if (it != types_.end()) return it->second;
  std::string text(name);
  int number = std::max(audit_name_to_msg_type(text.c_str()), 0);
  if (types_.size() < 1024) types_.emplace(std::move(text), number);  // names come from the log
  return number;
}

void RecordTranslator::Translate(std::string_view text, const EventKey& key, DWORD recordNumber,
                                 std::vector<BYTE>& out) {
  std::vector<std::string_view>& lines = lines_;
  lines.clear();
  bool syscall = false, execve = false, path = false;
  std::string_view firstType;
  bool failed = false;
  // libauparse is handed only the records the interpretation needs, without auditd's
  // interpreted tails: the parse is most of the cost of a record.
  feed_.clear();
  std::string_view enriched;
  eventComputer_ = computer_;
  if (text.compare(0, 5, "node=") == 0) eventComputer_ = text.substr(5, text.find_first_of(" \n") - 5);
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    std::size_t tail = line.find('\x1d');
    std::string_view type = TypeName(line);
    if (type == "SYSCALL" && tail != std::string_view::npos) enriched = line.substr(tail + 1);
    line = line.substr(0, tail);
    if (firstType.empty()) firstType = type;
    syscall = syscall || type == "SYSCALL";
    execve = execve || type == "EXECVE";
    path = path || type == "PATH";
    failed = failed || SaysFailed(line);
    lines.push_back(line);
  }
  // Only a syscall event with a program start (an execve) or a file name can become a record
  // of its own; every other event is its lines. A program start needs no paths: its record
  // names the program from the syscall record itself.
  bool interpreted = syscall && (execve || path);
  if (interpreted) {
    for (std::string_view line : lines) {
      std::string_view type = TypeName(line);
      if (type == "SYSCALL" && execve) {
        AppendFields(feed_, line, WantedProgramStartField);
      } else if (type == "SYSCALL") {
        AppendFields(feed_, line, WantedSyscallField);
      } else if (type == "EXECVE") {
        feed_.append(line);
        feed_ += '\n';
      } else if (!execve && type == "CWD") {
        AppendFields(feed_, line, [](std::string_view name) { return name == "cwd"; });
      } else if (!execve && type == "PATH") {
        AppendFields(feed_, line, [](std::string_view name) { return name == "name" || name == "nametype"; });
      }
    }
  }
  RecordHead head{recordNumber, static_cast<DWORD>(key.seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : key.seconds), 0,
                  failed ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS, 0};

  // Only syscall events can be a file access or a program start; libauparse reads their
  // fields. Every other event keeps its record type as its code and its lines as its strings,
  // so it stays readable without ever passing for an object access.
  if (interpreted && parser_ && auparse_new_buffer(parser_, feed_.data(), feed_.size()) == 0 &&
      auparse_next_event(parser_) == 1) {
    EventFacts f;
    if (auparse_first_record(parser_) > 0) {
      do {
        CollectRecord(parser_, f);
      } while (auparse_next_record(parser_) > 0);
    }
    while (auparse_next_event(parser_) > 0) {
    }
    f.syscallName = EnrichedValue(enriched, "SYSCALL");
    f.enrichedUser = EnrichedValue(enriched, "UID");
    if (TranslateInterpreted(f, head, out)) return;
  }
  int type = firstType.empty() ? 0 : TypeNumber(firstType);
  head.eventId = static_cast<DWORD>(type);
  if (head.eventId == kEventObjectAccess || head.eventId == kEventProcessCreation || head.eventId == 0)
    head.eventId = 1;
  BuildRecord(out, head, Names(), {}, lines);
}

bool RecordTranslator::TranslateInterpreted(const EventFacts& f, RecordHead head, std::vector<BYTE>& out) {
  std::uint32_t uid = static_cast<std::uint32_t>(ParseUnsigned(f.uid, 10));
  const PathItem* object = ObjectItem(f.paths);
  bool execve = f.execve && f.syscall;
  bool access = f.syscall && f.success == "yes" && !f.key.empty() && object;
  if (!execve && !access) return false;

  std::string user = !f.enrichedUser.empty() ? f.enrichedUser : UserName(uid);
  std::string sidText = "S-1-22-1-" + std::to_string(uid);
  std::string logonId = Hex(ParseUnsigned(f.ses, 10));
  std::string processName = WindowsPath(f.exe, std::string());
  std::string pid = Hex(ParseUnsigned(f.pid, 10));
  if (execve) {
    std::string commandLine;
    for (const std::string& a : f.args) {
      if (!commandLine.empty()) commandLine += ' ';
      commandLine += a;
    }
    std::string ppid = Hex(ParseUnsigned(f.ppid, 10));
    head.eventId = kEventProcessCreation;
    head.category = kCategoryProcessCreation;
    BuildRecord(out, head, Names(), UnixUserSid(uid),
                {sidText, user, eventComputer_, logonId, pid, processName, "%%1936", ppid, commandLine});
    return true;
  }
  DWORD mask = AccessMask(f, SyscallName(f));
  long long handle = std::strtoll(f.exitCode.c_str(), nullptr, 10);
  std::string objectName = WindowsPath(object->name, f.cwd);
  std::string handleId = Hex(handle >= 0 ? static_cast<std::uint64_t>(handle) : 0);
  std::string accessList = AccessList(mask);
  std::string accessMask = Hex(mask);
  head.eventId = kEventObjectAccess;
  head.category = kCategoryFileSystem;
  using namespace security_audit;
  std::vector<std::string_view> strings(kObjectAccessStrings);
  strings[kSubjectUserSid] = sidText;
  strings[kSubjectUserName] = user;
  strings[kSubjectDomainName] = eventComputer_;
  strings[kSubjectLogonId] = logonId;
  strings[kObjectServer] = "Security";
  strings[kObjectType] = "File";
  strings[kObjectName] = objectName;
  strings[kHandleId] = handleId;
  strings[kAccessList] = accessList;
  strings[kAccessMask] = accessMask;
  strings[kProcessId] = pid;
  strings[kProcessName] = processName;
  strings[kResourceAttributes] = "-";
  BuildRecord(out, head, Names(), UnixUserSid(uid), strings);
  return true;
}

}  // namespace winapi_linux
