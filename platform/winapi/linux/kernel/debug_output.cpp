// The debugger output channel is standard error here, one message a line. Each message goes
// out in a single write so that the GUI thread's and the watcher's lines never interleave.
#include <unistd.h>

#include <cwchar>
#include <string>

#include "utf8.h"
#include "winapi.h"

namespace {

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

void WINAPI OutputDebugStringA(LPCSTR text) { WriteLine(text ? std::string(text) : std::string()); }

void WINAPI OutputDebugStringW(LPCWSTR text) {
  WriteLine(text ? winapi_linux::WideToUtf8(text, std::wcslen(text)) : std::string());
}
