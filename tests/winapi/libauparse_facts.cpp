// SPDX-License-Identifier: MIT
#include "libauparse_facts.h"

#include <auparse.h>
#include <libaudit.h>

#include <utility>

#include "audit_value.h"

namespace audit_test {

namespace {

using auditformat::DecodeAuditValue;
using wallaccess::EventFacts;
using wallaccess::PathItem;

// The record's type as written, after any node name: which records are handed over is the
// layer's choice, made by the type alone.
std::string_view TypeOf(std::string_view line) {
  if (line.substr(0, 5) == "node=") {
    std::size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (line.substr(0, 5) != "type=") return std::string_view();
  line.remove_prefix(5);
  return line.substr(0, line.find(' '));
}

void CollectRecord(auparse_state_t* au, EventFacts& f) {
  int type = auparse_get_type(au);
  if (type == AUDIT_SYSCALL) f.syscall = true;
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
    }
  } while (auparse_next_field(au) > 0);
  if (type == AUDIT_PATH) f.paths.push_back(std::move(path));
}

}  // namespace

bool LibauparseFacts(const std::vector<std::string_view>& lines, EventFacts& facts) {
  std::string feed;
  for (std::string_view line : lines) {
    if (!wallaccess::WantedRecord(TypeOf(line))) continue;
    feed.append(line);
    feed += '\n';
  }
  auparse_state_t* au = auparse_init(AUSOURCE_BUFFER, "");
  if (!au) return false;
  bool found = auparse_new_buffer(au, feed.data(), feed.size()) == 0 && auparse_next_event(au) == 1;
  if (found && auparse_first_record(au) > 0) {
    do {
      CollectRecord(au, facts);
    } while (auparse_next_record(au) > 0);
  }
  auparse_destroy(au);
  return found;
}

std::string Describe(const EventFacts& f) {
  std::string s = std::string("syscall=") + (f.syscall ? "1" : "0") + "\n";
  auto put = [&s](const char* name, const std::string& value) { s += std::string(name) + "=[" + value + "]\n"; };
  put("success", f.success);
  put("key", f.key);
  put("exit", f.exitCode);
  put("pid", f.pid);
  put("uid", f.uid);
  put("ses", f.ses);
  put("exe", f.exe);
  put("syscall", f.syscallNumber);
  put("arch", f.arch);
  put("a1", f.a1);
  put("a2", f.a2);
  put("cwd", f.cwd);
  for (const PathItem& p : f.paths) put("path", p.name + "|" + p.nametype);
  return s;
}

}  // namespace audit_test
