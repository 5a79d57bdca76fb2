// SPDX-License-Identifier: MIT
// Memory mapped before it is written (see prefault.h for why).
#include "prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which changes nothing
#endif

namespace vclqt {

void PrefaultForWriting(void* start, std::size_t length) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kWorthIt = 1 << 20;  // below this the faults cost nothing to notice
  if (length < kWorthIt || page == 0) return;
  auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace vclqt
