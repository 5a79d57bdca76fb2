// SPDX-License-Identifier: MIT
#include "winapi.h"

namespace {
// Per thread, as on Windows: the watcher's failures must not clobber the GUI thread's code.
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD code) { lastError = code; }
