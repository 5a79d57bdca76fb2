#include "audit_translate.h"

#include <libaudit.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "audit_fields.h"
#include "audit_line.h"
#include "event_record.h"
#include "utf16_text.h"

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

void RecordTranslator::Translate(std::string_view text, const EventKey& key, DWORD recordNumber,
                                 std::vector<BYTE>& out) {
  std::vector<std::string_view>& lines = lines_;
  lines.clear();
  types_.clear();
  bool syscall = false, execve = false, path = false;
  std::string_view firstType;
  bool failed = false;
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
    types_.push_back(type);
  }
  // Only a syscall event with a program start (an execve) or a file name can become a record
  // of its own; every other event is its lines. A program start needs no paths: its record
  // names the program from the syscall record itself.
  bool interpreted = syscall && (execve || path);
  RecordHead head{recordNumber, static_cast<DWORD>(key.seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : key.seconds), 0,
                  failed ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS, 0};

  // Only syscall events can be a file access or a program start; their fields are read as
  // libauparse reads them. Every other event keeps its record type as its code and its lines
  // as its strings, so it stays readable without ever passing for an object access.
  if (interpreted) {
    EventFacts& f = facts_;
    f.Clear();
    if (ReadFacts(lines, types_, execve, f)) {
      f.syscallName = EnrichedValue(enriched, "SYSCALL");
      f.enrichedUser = EnrichedValue(enriched, "UID");
      if (TranslateInterpreted(f, head, out)) return;
    }
  }
  int type = RecordTypeNumber(firstType);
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
    std::string& commandLine = commandLine_;
    commandLine.clear();
    for (const std::string& a : f.args) {
      if (!commandLine.empty()) commandLine += ' ';
      commandLine += a;
    }
    std::string ppid = Hex(ParseUnsigned(f.ppid, 10));
    head.eventId = kEventProcessCreation;
    head.category = kCategoryProcessCreation;
    const std::string_view strings[] = {sidText, user, eventComputer_, logonId, pid, processName, "%%1936", ppid,
                                        commandLine};
    BuildRecord(out, head, Names(), UnixUserSid(uid), strings);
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
