// SPDX-License-Identifier: MIT
#include "wall_access.h"

#include <libaudit.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "line_head.h"
#include "picture_name.h"
#include "record_texts.h"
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

// The picture filter's reading of the record, on the record's texts as the Linux layer writes
// them: the source and computer names, the user's SID, then the insertion strings.
std::string WallAccess::PictureName() const {
  std::vector<std::uint8_t> texts;
  security_audit::AppendNames(texts, computer_);
  const std::array<std::uint8_t, 16> sid = security_audit::UnixUserSid(uid_);
  texts.insert(texts.end(), sid.begin(), sid.end());
  for (const std::string& s : strings_) security_audit::AppendText(texts, s);
  char name[security_audit::kPictureNameRoom];
  return std::string(name, security_audit::FindPictureName(texts.data(), texts.size(), name));
}

bool ActsOn(WallAccess& reader, const auditformat::AuditEvent& event) {
  return reader.Read(event) && !reader.PictureName().empty();
}

}  // namespace wallaccess
