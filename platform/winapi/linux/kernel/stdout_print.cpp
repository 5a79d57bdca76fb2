// SPDX-License-Identifier: MIT
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "utf8.h"
#include "winapi.h"

int StdoutPrintfW(const wchar_t* format, ...) {
  std::vector<wchar_t> text(256);
  for (;;) {
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n >= 0) {
      std::string bytes = winapi_linux::WideToUtf8(text.data(), static_cast<std::size_t>(n));
      static std::mutex lock;  // one message stays one piece between threads
      std::lock_guard<std::mutex> guard(lock);
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      std::fflush(stdout);
      return n;
    }
    // vswprintf reports "too small" and "bad format" alike; stop growing at a sane size.
    if (text.size() >= 65536) return -1;
    text.resize(text.size() * 4);
  }
}
