// SPDX-License-Identifier: MIT
// The picture name an object-access record asks for, read from its texts: the one reading the
// watcher's filter makes of every record, and the wall's definition of an access (which the
// relay keeps events by) makes of the record it would be, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_path.h"

namespace security_audit {

// The longest name taken: the bitmap's name, the name and ".bmp", must fit the picture path.
inline constexpr std::size_t kPictureNameRoom = kPicturePathSize - 1 - 4;

// `texts` is the record's variable part from its source name on, UTF-16LE, `size` bytes of it.
// The name is the first ".pxp" in them, the texts' terminators passed over, and what stands
// before it back to the last backslash (or to the start of the texts), in UTF-8. It is written
// to `name`, which has room for kPictureNameRoom bytes, and its length returned; 0 when the
// texts name no ".pxp" file, the name holds a lone surrogate, would not fit, or is not a plain
// file name (a separator in it, or "." or ".."). Nothing outside the `size` bytes is read.
std::size_t FindPictureName(const std::uint8_t* texts, std::size_t size, char* name);

}  // namespace security_audit
