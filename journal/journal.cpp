// SPDX-License-Identifier: MIT
// One line of the journal, written whole so that the GUI thread's and the watcher's lines
// never interleave.
#include "journal.h"

#include <cstdio>
#include <string>

void JournalLine(std::string_view text) {
  std::string line = "glimmerpane: ";
  line.reserve(line.size() + text.size() + 1);
  // The text may carry a file name from an audit record, which anyone who can create a file
  // chooses: no control character of it may reach the journal or a terminal showing it.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
