// SPDX-License-Identifier: MIT
// What a record's text says beyond its fields. The failure check runs over every line of every
// event the watcher reads; its sixteen-byte search keeps a pass over 100,000 new events within
// its goal of 8,000 instructions an event (docs/benchmarks.md), which plain searches missed.
#include "line_facts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "audit_format.h"

namespace winapi_linux {

bool SaysFailed(std::string_view line) {
  // Both texts end in "s=", which is rare in a record, while their first characters are
  // everywhere: every line of every event is searched, so the pairs are looked for sixteen
  // places at a time where the machine allows, and what stands around each is checked.
  const char* d = line.data();
  const std::size_t n = line.size();
  std::size_t res = std::string_view::npos;  // the first "res=" decides
  bool failedCall = false;
  auto pair = [&](std::size_t i) {
    if (i >= 2 && d[i - 2] == 'r' && d[i - 1] == 'e') {
      if (res == std::string_view::npos) res = i - 2;
    } else if (i >= 7 && n - i >= 5 && std::memcmp(d + i - 7, " success=no ", 12) == 0) {
      failedCall = true;
    }
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8('s');
  const __m128i eq = _mm_set1_epi8('=');
  auto pairs = [&](std::size_t from) {  // bit k: a pair at from + k
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from + 1));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(second, eq))));
  };
  for (; i + 17 <= n; i += 16) {
    for (unsigned mask = pairs(i); mask != 0; mask &= mask - 1) pair(i + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
  // The rest in one last sixteen that overlaps what was seen, which is left out.
  if (n >= 17 && i + 1 < n) {
    std::size_t last = n - 17;
    for (unsigned mask = pairs(last) & ~((1u << (i - last)) - 1); mask != 0; mask &= mask - 1)
      pair(last + static_cast<std::size_t>(__builtin_ctz(mask)));
    i = n;
  }
#endif
  for (; i + 1 < n; ++i) {
    if (d[i] == 's' && d[i + 1] == '=') pair(i);
  }
  if (failedCall) return true;
  if (res == std::string_view::npos) return false;
  std::string_view value = line.substr(res + 4, 6);
  return value.substr(0, 6) == "failed" || value == "0" || value.substr(0, 2) == "0 " || value.substr(0, 2) == "0'";
}

}  // namespace winapi_linux
