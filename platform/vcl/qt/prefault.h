// SPDX-License-Identifier: MIT
// Memory for a large picture, mapped before it is written: a wall's bitmap is tens of
// megabytes, and taking its fresh pages one fault at a time as the file is read into them
// costs about as much again as the reading itself.
#pragma once

#include <cstddef>

namespace vclqt {

// Asks the system to map the whole pages within [start, start + length) for writing, in one
// go. Only advice: where the system cannot, the pages come one fault at a time as before.
void PrefaultForWriting(void* start, std::size_t length);

}  // namespace vclqt
