// What a syscall event says, read field by field from the records that the translation needs,
// the way libauparse, the audit system's own parser, splits a record into its fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
  bool operator==(const EventFacts&) const = default;
  // Empty again, keeping what the strings and lists have room for: one translator reads
  // event after event into the same facts.
  void Clear() {
    syscall = execve = false;
    for (std::string* s : {&success, &key, &exitCode, &pid, &ppid, &uid, &ses, &exe, &syscallName, &syscallNumber,
                           &arch, &a1, &a2, &enrichedUser, &cwd})
      s->clear();
    paths.clear();
    args.clear();
  }
};

inline bool operator==(const PathItem& a, const PathItem& b) { return a.name == b.name && a.nametype == b.nametype; }

// Whether a record of type `type` is read for a program start's (`programStart`) or a file
// access's record: a program start is named from its SYSCALL and EXECVE records alone.
bool WantedRecord(std::string_view type, bool programStart);

// An EXECVE field's argument index: "a3" and the chunks "a3[0]", "a3[1]" of a long one give 3,
// with `chunk` set for the latter; "a3_len" and the other fields give -1.
int ArgumentIndex(std::string_view name, bool* chunk);

// Reads the records of one event that `WantedRecord` picks out of `lines` (each without its
// newline and auditd's interpreted tail) into `facts`. A record whose head libauparse would
// not take (an odd stamp, an empty node name) is passed over as libauparse passes over it;
// false when no record is left, where libauparse finds no event.
bool ReadFacts(const std::vector<std::string_view>& lines, bool programStart, EventFacts& facts);
// The same, for a caller that has read each line's record type (TypeName) into `types`.
bool ReadFacts(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& types,
               bool programStart, EventFacts& facts);

}  // namespace winapi_linux
