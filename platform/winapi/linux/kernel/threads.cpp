// SPDX-License-Identifier: MIT
// Threads run detached; their handle is an event set when the routine returns, so the handle
// can be waited on or closed at any time without affecting the thread.
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>

#include "system_error.h"
#include "waitable.h"
#include "winapi.h"

namespace {

class ThreadObject : public winapi_linux::Waitable {
 public:
  ThreadObject() : Waitable(true, false) {}
};

struct Start {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  std::shared_ptr<ThreadObject> object;
};

void* Trampoline(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  start->routine(start->parameter);
  start->object->Set();
  return nullptr;
}

std::atomic<DWORD> nextThreadId{1};

}  // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  // Suspended creation and the other flags are not needed by the program.
  if (routine == nullptr || creationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  auto start = std::make_unique<Start>(Start{routine, parameter, object});

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize < 65536 ? 65536 : stackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, Trampoline, start.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : winapi_linux::Win32FromErrno(rc));
    return nullptr;
  }
  start.release();  // the thread owns it now
  if (threadId) *threadId = nextThreadId.fetch_add(1);
  return winapi_linux::InsertHandle(object);
}

// The pause is a timer the thread waits on, not a bare nanosleep: the kernel shows an armed
// timer's time left to the process's own user (/proc/PID/fdinfo), so `glimmerpane --check` can
// say when a window's watcher, which alone sleeps in the program, looks at its log again.
void WINAPI Sleep(DWORD milliseconds) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  const int timer = milliseconds > 0 ? timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC) : -1;
  struct itimerspec due {};
  due.it_value = left;
  if (timer >= 0 && timerfd_settime(timer, 0, &due, nullptr) == 0) {
    std::uint64_t expirations;
    while (::read(timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    ::close(timer);
    return;
  }
  if (timer >= 0) ::close(timer);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
