// SPDX-License-Identifier: MIT
// display-change.exe: what Windows does to a window when a display goes and comes back, done
// to the program's window under Wine, whose own displays cannot be unplugged: the window is
// moved off its place, as Windows moves windows off a display that goes, then told that the
// displays changed (WM_DISPLAYCHANGE, as Windows tells every top-level window). Prints the
// window's rectangle before, after the move and after the message, "left top width height"
// a line each, for tests/wine/test_wine.py.
#include <windows.h>

#include <cstdio>

namespace {

void Print(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

int main() {
  HWND window = FindWindowA(nullptr, "Form1");
  if (!window) {
    std::printf("no window titled Form1\n");
    return 1;
  }
  Print(window);
  RECT r;
  GetWindowRect(window, &r);
  SetWindowPos(window, nullptr, r.left + 137, r.top + 71, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Print(window);
  SendMessageA(window, WM_DISPLAYCHANGE, 32,
               MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  Print(window);
  return 0;
}
