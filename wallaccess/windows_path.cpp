// SPDX-License-Identifier: MIT
#include "windows_path.h"

#include <string_view>
#include <vector>

namespace wallaccess {

namespace {

// An absolute name with nothing to fold: no empty, "." or ".." part and no backslash. Most
// names are like this, and need only their separators turned.
bool PlainAbsolute(const std::string& name) {
  if (name.size() < 2 || name[0] != '/' || name.back() == '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\') return false;
    if (c != '/') continue;
    char next = name[i + 1];  // the name does not end in '/', so there is a next character
    if (next == '/') return false;
    if (next == '.') {
      char after = i + 2 < name.size() ? name[i + 2] : '/';
      if (after == '/' || (after == '.' && (i + 3 >= name.size() || name[i + 3] == '/'))) return false;
    }
  }
  return true;
}

}  // namespace

std::string WindowsPath(const std::string& name, const std::string& cwd) {
  if (PlainAbsolute(name)) {
    std::string out = name;
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  std::string full = (!name.empty() && name[0] == '/') || cwd.empty() ? name : cwd + "/" + name;
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  bool absolute = !full.empty() && full[0] == '/';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || absolute) out += '\\';
    // A backslash is an ordinary character in a Linux name but a separator in a Windows
    // path; kept, it would make "a\\b.pxp" read as the file "b.pxp". The full-width reverse
    // solidus keeps the name whole and readable.
    for (char c : parts[i]) {
      if (c == '\\') {
        out += "\xEF\xBC\xBC";
      } else {
        out += c;
      }
    }
  }
  return out.empty() ? std::string(absolute ? "\\" : "") : out;
}

}  // namespace wallaccess
