// SPDX-License-Identifier: MIT
// Events, waits and handle closing over a mutex and condition variable per event.
#include <chrono>

#include "waitable.h"
#include "winapi.h"

namespace winapi_linux {

void Waitable::Set() {
  std::lock_guard<std::mutex> guard(lock_);
  signaled_ = true;
  if (manual_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Waitable::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  signaled_ = false;
}

bool Waitable::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  if (milliseconds == INFINITE) {
    changed_.wait(guard, [this] { return signaled_; });
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!changed_.wait_until(guard, deadline, [this] { return signaled_; })) return false;
  }
  if (!manual_) signaled_ = false;
  return true;
}

}  // namespace winapi_linux

using winapi_linux::LookupHandleAs;
using winapi_linux::Waitable;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  // Named events are shared between processes on Windows; nothing here needs that.
  if (name != nullptr && name[0] != L'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winapi_linux::InsertHandle(std::make_shared<Waitable>(manualReset != FALSE, initialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE event) {
  auto object = LookupHandleAs<Waitable>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  auto object = LookupHandleAs<Waitable>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = LookupHandleAs<Waitable>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (!winapi_linux::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
