// SPDX-License-Identifier: MIT
// The layer's own reading of a file access's fields against libauparse's reading of the same
// lines: the input's lines that carry the first stamp, as the log would hand them over (no CR
// at the end, no interpreted tail), are read both ways; any difference in what the event says
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "event_facts.h"
#include "libauparse_facts.h"
#include "line_head.h"

// libauparse 3.0.9 loses a few bytes when a SYSCALL record without fields is followed by a
// CWD value holding '": ' (regressions/facts/syscall_without_fields_then_cwd_colon.log).
// auditd never writes such a record, and the loss is inside the library, so it is let pass
// here rather than hiding every leak: only allocations made by libauparse itself.
extern "C" const char* __lsan_default_suppressions() { return "leak:libauparse.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<std::string_view> lines;
  auditformat::EventKey key;
  for (std::size_t start = 0; start < size;) {
    const void* nl = std::memchr(text + start, '\n', size - start);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
    std::string_view line(text + start, end - start);
    start = end + 1;
    auditformat::LineHead head;
    if (!auditformat::ParseLineHead(line.data(), line.size(), &head) || (!lines.empty() && !(head.key == key)))
      continue;
    key = head.key;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line.substr(0, line.find('\x1d')));
  }
  if (lines.empty()) return 0;
  wallaccess::EventFacts ours, theirs;
  bool oursFound = wallaccess::ReadFacts(lines, ours);
  bool theirsFound = audit_test::LibauparseFacts(lines, theirs);
  if (oursFound != theirsFound || !(ours == theirs)) {
    std::fprintf(stderr, "fuzz_facts: the readings differ\nours (%s):\n%s\nlibauparse's (%s):\n%s\n",
                 oursFound ? "found" : "none", audit_test::Describe(ours).c_str(), theirsFound ? "found" : "none",
                 audit_test::Describe(theirs).c_str());
    std::abort();
  }
  return 0;
}
