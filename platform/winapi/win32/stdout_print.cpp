// SPDX-License-Identifier: MIT
// Standard output is the C runtime's own here. A windowed program's standard output is a
// file or pipe whenever anyone can see it, and the runtime buffers those fully: each message
// is flushed at once so that it is there while the program runs on.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "winapi.h"

int StdoutPrintfW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vwprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  return n;
}
