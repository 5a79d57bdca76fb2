// SPDX-License-Identifier: MIT
// The debugger output channel. On Windows nobody sees it unless a debugger listens; here the
// listener is GLIMMERPANE_DEBUG in the environment, and then the channel is standard error,
// one message a line. Without it the channel is silent, so a busy audit log never reaches the
// user's journal. Each message goes out in a single write so that the GUI thread's and the
// watcher's lines never interleave.
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "utf8.h"
#include "winapi.h"

namespace {

// Asked once: the environment is the process's own and is read before any thread starts.
bool SomeoneListens() {
  static const bool listens = [] {
    const char* value = std::getenv("GLIMMERPANE_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return listens;
}

void WriteLine(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to report a failing debug channel
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (!SomeoneListens()) return;
  WriteLine(text ? std::string(text) : std::string());
}

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (!SomeoneListens()) return;
  WriteLine(text ? winapi_linux::WideToUtf8(text, std::wcslen(text)) : std::string());
}
