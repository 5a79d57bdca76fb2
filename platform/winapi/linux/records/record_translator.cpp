// SPDX-License-Identifier: MIT
#include "record_translator.h"

#include <libaudit.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "event_record.h"
#include "line_facts.h"
#include "audit_format.h"
#include "utf16_text.h"
#include "windows_path.h"

namespace winapi_linux {

namespace {

// Access rights as the object-access event lists them.
constexpr DWORD kReadData = 0x1;
constexpr DWORD kWriteData = 0x2;
constexpr DWORD kExecute = 0x20;
constexpr DWORD kDelete = 0x10000;

std::uint64_t ParseUnsigned(const std::string& s, int base) {
  if (s.empty()) return 0;
  // Ids and numbers in decimal are nearly always plain digits, which need no library call.
  if (base == 10 && s.size() <= 19) {
    const char* p = s.data();
    std::uint64_t v;
    if (ReadDecimal(p, s.data() + s.size(), &v) && p == s.data() + s.size()) return v;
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

}  // namespace

RecordTranslator::RecordTranslator() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  computer_ = host;
  AppendText(names_, security_audit::kSourceNameUtf8);
  AppendText(names_, computer_);
  PadTo4(names_);
}

RecordTranslator::~RecordTranslator() = default;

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

void RecordTranslator::Translate(const AuditEvent& event, DWORD recordNumber, std::vector<BYTE>& out) {
  std::vector<std::string_view>& lines = lines_;
  lines.clear();
  bool syscall = false, path = false, execve = false, failed = false;
  std::string_view enriched;
  eventComputer_ = computer_;
  if (!event.lines.empty() && event.lines.front().head.hasNode) {
    const AuditEvent::Line& first = event.lines.front();
    eventComputer_ = std::string(first.head.Node(event.LineText(first)));
  }
  for (const AuditEvent::Line& l : event.lines) {
    std::string_view whole = event.LineText(l);
    std::string_view line = whole.substr(0, l.head.recordEnd);
    std::string_view type = l.head.TypeName(whole);
    if (type == "SYSCALL" && l.head.recordEnd < whole.size()) enriched = whole.substr(l.head.recordEnd + 1);
    syscall = syscall || type == "SYSCALL";
    path = path || type == "PATH";
    execve = execve || type == "EXECVE";
    failed = failed || SaysFailed(line);
    lines.push_back(line);
  }
  RecordHead head{recordNumber,
                  static_cast<DWORD>(event.key.seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : event.key.seconds), 0,
                  failed ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS, 0};

  // Only a syscall event that names a file can be a file access; a program start (an execve)
  // names the program it ran, which is no access the program acts on. Their fields are read
  // as libauparse reads them. Every other event keeps its record type as its code and its
  // lines as its strings, so it stays readable without ever passing for an object access.
  if (syscall && path && !execve) {
    EventFacts& f = facts_;
    f.Clear();
    if (ReadFacts(event, f)) {
      f.syscallName = EnrichedValue(enriched, "SYSCALL");
      f.enrichedUser = EnrichedValue(enriched, "UID");
      if (TranslateAccess(f, head, out)) return;
    }
  }
  int type = event.lines.empty() ? 0 : event.lines.front().head.type;
  head.eventId = static_cast<DWORD>(type);
  if (head.eventId == kEventObjectAccess || head.eventId == kEventProcessCreation || head.eventId == 0)
    head.eventId = 1;
  BuildRecord(out, head, Names(), {}, lines);
}

bool RecordTranslator::TranslateAccess(const EventFacts& f, RecordHead head, std::vector<BYTE>& out) {
  std::uint32_t uid = static_cast<std::uint32_t>(ParseUnsigned(f.uid, 10));
  const PathItem* object = ObjectItem(f.paths);
  if (!(f.syscall && f.success == "yes" && !f.key.empty() && object)) return false;

  std::string user = !f.enrichedUser.empty() ? f.enrichedUser : UserName(uid);
  std::string sidText = "S-1-22-1-" + std::to_string(uid);
  std::string logonId = Hex(ParseUnsigned(f.ses, 10));
  std::string processName = WindowsPath(f.exe, std::string());
  std::string pid = Hex(ParseUnsigned(f.pid, 10));
  DWORD mask = AccessMask(f, SyscallName(f));
  long long handle = std::strtoll(f.exitCode.c_str(), nullptr, 10);
  std::string objectName = WindowsPath(object->name, f.cwd);
  std::string handleId = Hex(handle >= 0 ? static_cast<std::uint64_t>(handle) : 0);
  std::string accessList = AccessList(mask);
  std::string accessMask = Hex(mask);
  head.eventId = kEventObjectAccess;
  head.category = kCategoryFileSystem;
  using namespace security_audit;
  std::string_view strings[kObjectAccessStrings];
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
