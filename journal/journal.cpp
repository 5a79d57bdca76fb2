// One line of the journal, written whole so that the GUI thread's and the watcher's lines
// never interleave.
#include "journal.h"

#include <cstdio>
#include <string>

void JournalLine(std::string_view text) {
  std::string line = "glimmerpane: ";
  line.reserve(line.size() + text.size() + 1);
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
