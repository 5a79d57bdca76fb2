#include "audit_fields.h"

#include <auparse.h>
#include <libaudit.h>

#include <utility>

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

void CollectRecord(auparse_state_t* au, EventFacts& f) {
  int type = auparse_get_type(au);
  if (type == AUDIT_SYSCALL) f.syscall = true;
  if (type == AUDIT_EXECVE) f.execve = true;
  PathItem path;
  if (auparse_first_field(au) <= 0) return;
  do {
    const char* fieldName = auparse_get_field_name(au);
    const char* value = auparse_get_field_str(au);
    if (!fieldName || !value) continue;
    std::string_view n(fieldName);
    if (type == AUDIT_SYSCALL) {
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
    } else if (type == AUDIT_CWD) {
      if (n == "cwd") f.cwd = DecodeAuditValue(value);
    } else if (type == AUDIT_PATH) {
      if (n == "name") path.name = DecodeAuditValue(value);
      else if (n == "nametype") path.nametype = value;
    } else if (type == AUDIT_EXECVE) {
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
  if (type == AUDIT_PATH) f.paths.push_back(std::move(path));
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

void FeedRecord(std::string& feed, std::string_view line, std::string_view type, bool programStart) {
  if (type == "SYSCALL" && programStart) {
    AppendFields(feed, line, WantedProgramStartField);
  } else if (type == "SYSCALL") {
    AppendFields(feed, line, WantedSyscallField);
  } else if (type == "EXECVE") {
    feed.append(line);
    feed += '\n';
  } else if (!programStart && type == "CWD") {
    AppendFields(feed, line, [](std::string_view name) { return name == "cwd"; });
  } else if (!programStart && type == "PATH") {
    AppendFields(feed, line, [](std::string_view name) { return name == "name" || name == "nametype"; });
  }
}

bool ReadFacts(auparse_state_t* parser, const std::string& feed, EventFacts& facts) {
  if (!parser || auparse_new_buffer(parser, feed.data(), feed.size()) != 0 || auparse_next_event(parser) != 1)
    return false;
  if (auparse_first_record(parser) > 0) {
    do {
      CollectRecord(parser, facts);
    } while (auparse_next_record(parser) > 0);
  }
  while (auparse_next_event(parser) > 0) {
  }
  return true;
}

}  // namespace winapi_linux
