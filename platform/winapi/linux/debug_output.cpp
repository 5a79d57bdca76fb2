// The debugger output channel is standard error here, one message a line. Each message goes
// out in a single write so that the GUI thread's and the watcher's lines never interleave.
#include <unistd.h>

#include <cstring>
#include <string>

#include "winapi.h"

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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

void WINAPI OutputDebugStringA(LPCSTR text) { WriteLine(text ? std::string(text) : std::string()); }

void WINAPI OutputDebugStringW(LPCWSTR text) {
  std::string line;
  if (text) {
    for (const wchar_t* p = text; *p; ++p) AppendUtf8(line, static_cast<char32_t>(*p));
  }
  WriteLine(std::move(line));
}
