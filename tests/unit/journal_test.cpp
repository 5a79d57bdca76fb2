// SPDX-License-Identifier: MIT
// The journal line: one plain line whatever the text holds, since file names from audit
// records are chosen by whoever creates the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "journal.h"

namespace {

// What JournalLine writes to standard error for `text`.
std::string Written(std::string_view text) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  JournalLine(text);
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) out += static_cast<char>(c);
  std::fclose(capture);
  return out;
}

TEST(JournalLine, IsOnePlainLineWhateverTheTextHolds) {
  const std::pair<std::string, std::string> cases[] = {
      {"showing plan.pxp.bmp", "glimmerpane: showing plan.pxp.bmp\n"},
      {"showing a\nglimmerpane: forged", "glimmerpane: showing a glimmerpane: forged\n"},
      {"showing \x1b[2Jcaf\xc3\xa9\r.pxp.bmp\x7f", "glimmerpane: showing  [2Jcaf\xc3\xa9 .pxp.bmp \n"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(Written(text), line);
}

}  // namespace
