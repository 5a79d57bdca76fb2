// SPDX-License-Identifier: MIT
// Any raw command line must parse without fault, and whatever it yields must respect the
// picture slot's size and compose back into a line that parses to the same numbers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "placement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto parsed = placement::ParsePlacementCommandLine(raw);
  if (parsed.picturePath.size() > placement::kMaxPicturePathLength) std::abort();
  if (!parsed.displayRequested && (parsed.geometryPresent || !parsed.picturePath.empty())) std::abort();

  std::int32_t l = parsed.left.value_or(0), t = parsed.top.value_or(0);
  std::int32_t w = parsed.width.value_or(0), h = parsed.height.value_or(0);
  std::string composed = placement::ComposePlacementCommandLine(l, t, w, h);
  std::string line = "x.exe " + composed.substr(composed.find(' ') + 1);
  auto again = placement::ParsePlacementCommandLine(line);
  if (again.left != l || again.top != t || again.width != w || again.height != h) std::abort();
  return 0;
}
