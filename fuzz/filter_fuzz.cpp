// SPDX-License-Identifier: MIT
// Arbitrary record bytes and lengths must never make the filter read outside the record or
// yield anything but a plain ".pxp.bmp" file name of the current directory. The first input
// byte picks how much of the buffer the filter is told about, so short and cut records come
// up as often as whole ones; the buffer is exactly that long, so ASan sees any overread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eventlog.h"

namespace {

// A bitmap for every name the fuzzer can reach quickly, so the existence test passes too.
void MakeBitmaps() {
  static bool made = false;
  if (made) return;
  made = true;
  for (const char* name : {"plan.pxp.bmp", "a.pxp.bmp", "x.pxp.bmp"}) {
    if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MakeBitmaps();
  if (size == 0) return 0;
  std::size_t n = size - 1;
  if (data[0] < 64) n = n * data[0] / 64;  // often a cut record
  std::vector<BYTE> record(data + 1, data + 1 + n);
  auto path = BitmapPathForRecord(record.data(), static_cast<DWORD>(n));
  if (path) {
    const std::string& p = *path;
    if (p.size() > 1023 || p.size() < 8 || p.compare(p.size() - 8, 8, ".pxp.bmp") != 0 ||
        p.find_first_of("/\\") != std::string::npos || p.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
