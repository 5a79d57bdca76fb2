// SPDX-License-Identifier: MIT
// The one waitable primitive: a Windows event. Threads expose one that is set when they end.
#pragma once

#include <condition_variable>
#include <mutex>

#include "handle_table.h"

namespace winapi_linux {

class Waitable : public KernelObject {
 public:
  Waitable(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}

  void Set();
  void Reset();
  // True when signalled within `milliseconds` (INFINITE waits for ever). An auto-reset event
  // is consumed by the one waiter it releases.
  bool Wait(DWORD milliseconds);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const bool manual_;
  bool signaled_;
};

}  // namespace winapi_linux
