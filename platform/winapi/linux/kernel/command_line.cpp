// SPDX-License-Identifier: MIT
// The raw command line as Windows would hand it over: the program path, quoted when it holds
// white space, then the arguments joined by single spaces. An argument the shell kept whole
// (a quoted picture path with spaces) thus stays readable to the end of the line.
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "winapi.h"

namespace {

bool HasWhiteSpace(const std::string& s) { return s.find_first_of(" \t\n\v\f\r") != std::string::npos; }

std::string ComposeRawCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(start, end - start);
    if (first) {
      line = HasWhiteSpace(arg) ? '"' + arg + '"' : arg;
      first = false;
    } else {
      line += ' ';
      line += arg;
    }
    start = end + 1;
  }
  return line;
}

}  // namespace

LPSTR WINAPI GetCommandLineA() {
  // Built once and kept for the life of the process, as the Windows buffer is.
  static std::string line;
  static std::once_flag once;
  std::call_once(once, [] { line = ComposeRawCommandLine(); });
  return line.data();
}
