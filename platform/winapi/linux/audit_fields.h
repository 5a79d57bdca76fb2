// What a syscall event says, read by libauparse from the records that the translation needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct opaque auparse_state_t;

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

// Appends one record (without auditd's interpreted tail) of type `type` to libauparse's
// input, with only the fields that a program start's (`programStart`) or a file access's
// record reads; records neither reads are left out.
void FeedRecord(std::string& feed, std::string_view line, std::string_view type, bool programStart);
// Reads the one event in `feed` into `facts`; false when libauparse finds none.
bool ReadFacts(auparse_state_t* parser, const std::string& feed, EventFacts& facts);

}  // namespace winapi_linux
