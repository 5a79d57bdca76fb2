// SPDX-License-Identifier: MIT
#include "wall_access.h"

#include <libaudit.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "line_head.h"
#include "picture_path.h"
#include "utf16_text.h"
#include "windows_path.h"

namespace wallaccess {

namespace {

// Access rights as the object-access event lists them.
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kWriteData = 0x2;
constexpr std::uint32_t kExecute = 0x20;
constexpr std::uint32_t kDelete = 0x10000;

std::uint64_t ParseUnsigned(const std::string& s, int base) {
  if (s.empty()) return 0;
  // Ids and numbers in decimal are nearly always plain digits, which need no library call.
  if (base == 10 && s.size() <= 19) {
    const char* p = s.data();
    std::uint64_t v;
    if (auditformat::ReadDecimal(p, s.data() + s.size(), &v) && p == s.data() + s.size()) return v;
  }
  return static_cast<std::uint64_t>(std::strtoull(s.c_str(), nullptr, base));
}

void Hex(std::uint64_t v, std::string& out) {
  char text[24];
  char* end = text + sizeof text;
  char* w = end;
  do {
    *--w = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  *--w = 'x';
  *--w = '0';
  out.assign(w, end);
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
std::uint32_t AccessMask(const EventFacts& f, const std::string& name) {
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

void AccessList(std::uint32_t mask, std::string& list) {
  list.clear();
  if (mask & kDelete) list += "%%1537\n\t\t\t\t";
  if (mask & kReadData) list += "%%4416\n\t\t\t\t";
  if (mask & kWriteData) list += "%%4417\n\t\t\t\t";
  if (mask & kExecute) list += "%%4421\n\t\t\t\t";
}

// A name the filter takes stays in the working folder: no separator, not "." or "..".
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

const PathItem* AccessedItem(const std::vector<PathItem>& paths) {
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

WallAccess::WallAccess() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  thisComputer_ = host;
}

const std::string& WallAccess::UserName(std::uint32_t uid) {
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  std::string name = std::to_string(uid);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> scratch(4096);
  if (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found) name = found->pw_name;
  if (users_.size() > 4096) users_.clear();
  return users_.emplace(uid, std::move(name)).first->second;
}

bool WallAccess::Read(const auditformat::AuditEvent& event) {
  bool syscall = false, path = false, programStart = false;
  std::string_view enriched;
  for (const auditformat::AuditEvent::Line& l : event.lines) {
    std::string_view whole = event.LineText(l);
    std::string_view type = l.head.TypeName(whole);
    if (type == "SYSCALL") {
      syscall = true;
      if (l.head.recordEnd < whole.size()) enriched = whole.substr(l.head.recordEnd + 1);
    }
    path = path || type == "PATH";
    programStart = programStart || type == "EXECVE";
  }
  if (!syscall || !path || programStart) return false;
  EventFacts& f = facts_;
  f.Clear();
  if (!ReadFacts(event, f)) return false;
  const PathItem* object = AccessedItem(f.paths);
  if (!(f.syscall && f.success == "yes" && object)) return false;
  f.syscallName = EnrichedValue(enriched, "SYSCALL");
  f.enrichedUser = EnrichedValue(enriched, "UID");

  computer_ = thisComputer_;
  const auditformat::AuditEvent::Line& first = event.lines.front();
  if (first.head.hasNode) computer_.assign(first.head.Node(event.LineText(first)));

  using namespace security_audit;
  uid_ = static_cast<std::uint32_t>(ParseUnsigned(f.uid, 10));
  strings_[kSubjectUserSid] = "S-1-22-1-" + std::to_string(uid_);
  strings_[kSubjectUserName] = !f.enrichedUser.empty() ? f.enrichedUser : UserName(uid_);
  strings_[kSubjectDomainName] = computer_;
  Hex(ParseUnsigned(f.ses, 10), strings_[kSubjectLogonId]);
  strings_[kObjectServer] = "Security";
  strings_[kObjectType] = "File";
  strings_[kObjectName] = WindowsPath(object->name, f.cwd);
  long long handle = std::strtoll(f.exitCode.c_str(), nullptr, 10);
  Hex(handle >= 0 ? static_cast<std::uint64_t>(handle) : 0, strings_[kHandleId]);
  const std::uint32_t mask = AccessMask(f, SyscallName(f));
  AccessList(mask, strings_[kAccessList]);
  Hex(mask, strings_[kAccessMask]);
  Hex(ParseUnsigned(f.pid, 10), strings_[kProcessId]);
  strings_[kProcessName] = WindowsPath(f.exe, std::string());
  strings_[kResourceAttributes] = "-";
  return true;
}

// The picture filter's reading of the record, step by step on the record's texts as the Linux
// layer writes them, in UTF-16LE: the source and computer names, the zeros that pad them to
// four bytes, the user's SID (S-1-22-1-uid: revision 1, two parts, authority 22, the parts
// little-endian), then the insertion strings.
std::string WallAccess::PictureName() const {
  std::vector<std::uint8_t> bytes;
  AppendText(bytes, security_audit::kSourceNameUtf8);
  AppendText(bytes, computer_);
  bytes.resize((bytes.size() + 3) & ~std::size_t{3});
  bytes.insert(bytes.end(), {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, static_cast<std::uint8_t>(uid_ & 0xFF),
                             static_cast<std::uint8_t>((uid_ >> 8) & 0xFF),
                             static_cast<std::uint8_t>((uid_ >> 16) & 0xFF),
                             static_cast<std::uint8_t>(uid_ >> 24)});
  for (const std::string& s : strings_) AppendText(bytes, s);
  // The filter reads the record's bytes as little-endian units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t at = 0; at < units.size(); ++at) {
    units[at] = static_cast<char16_t>(bytes[2 * at] | (bytes[2 * at + 1] << 8));
  }

  // The first "." from which ".pxp" follows, NULs passed over.
  static constexpr char16_t kMarker[] = u".pxp";
  std::size_t dot = 0, cut = 0;
  for (std::size_t at = 0; at < units.size() && cut == 0; ++at) {
    if (units[at] != u'.') continue;
    std::size_t seen = 1, next = at + 1;
    for (; next < units.size() && seen < 4; ++next) {
      if (units[next] == 0) continue;
      if (units[next] != kMarker[seen]) break;
      ++seen;
    }
    if (seen == 4) {
      dot = at;
      cut = next;
    }
  }
  if (cut == 0) return std::string();
  std::size_t start = 0;
  for (std::size_t at = dot; at > 0; --at) {
    if (units[at] == u'\\') {
      start = at + 1;
      break;
    }
  }
  // Back to UTF-8, NULs passed over; a lone surrogate names no file.
  std::string name;
  for (std::size_t at = start; at < cut; ++at) {
    char32_t c = units[at];
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || at + 1 >= cut) return std::string();
      char32_t low = units[at + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::string();
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++at;
    }
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else if (c < 0x800) {
      name += static_cast<char>(0xC0 | (c >> 6));
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      name += static_cast<char>(0xE0 | (c >> 12));
      name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | (c >> 18));
      name += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // A name whose bitmap name would not fit whole is dropped, never cut.
  if (name.size() > kPicturePathSize - 1 - 4 || !IsPlainFileName(name)) return std::string();
  return name;
}

bool ActsOn(WallAccess& reader, const auditformat::AuditEvent& event) {
  return reader.Read(event) && !reader.PictureName().empty();
}

}  // namespace wallaccess
