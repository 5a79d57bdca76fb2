// SPDX-License-Identifier: MIT
// The test build's one-second timer, inert on request. With GLIMMERPANE_TEST_INERT_TIMER=1 in
// its environment, the program's thread timers (SetTimer without a window: the window layer's
// TTimer, which runs Timer1Timer every second) are given an id and never fire; otherwise
// user32's own SetTimer and KillTimer are called. With the timer inert, the posted wake-up is
// the only road by which a picture request can reach ChangePicture, so a switch seen on the
// screen was made by the wake-up: no clock needs to be watched to tell the two apart.
//
// It takes user32's place as test_event_log.cpp takes advapi32's: through the import pointers
// the program's calls go through. Only calls from the program's own code are affected; user32
// and the other system DLLs call their own timers directly.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Far above the ids user32 hands out to thread timers.
constexpr UINT_PTR kFirstInertId = 0x7F000000;
std::atomic<UINT_PTR> nextInertId{kFirstInertId};

bool Inert() {
  char value[8];
  DWORD n = GetEnvironmentVariableA("GLIMMERPANE_TEST_INERT_TIMER", value, sizeof value);
  return n == 1 && value[0] == '1';
}

template <typename Function>
Function User32(const char* name) {
  FARPROC proc = GetProcAddress(GetModuleHandleA("user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

UINT_PTR WINAPI TestSetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  if (window == nullptr && Inert()) {
    (void)milliseconds;
    (void)proc;
    OutputDebugStringA("test timer: inert");
    return id != 0 ? id : nextInertId++;
  }
  return User32<decltype(&SetTimer)>("SetTimer")(window, id, milliseconds, proc);
}

BOOL WINAPI TestKillTimer(HWND window, UINT_PTR id) {
  if (window == nullptr && id >= kFirstInertId && Inert()) return TRUE;
  return User32<decltype(&KillTimer)>("KillTimer")(window, id);
}

}  // namespace

extern "C" {
decltype(&SetTimer) __imp_SetTimer = &TestSetTimer;
decltype(&KillTimer) __imp_KillTimer = &TestKillTimer;
}
