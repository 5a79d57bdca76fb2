// SPDX-License-Identifier: MIT
// The one limit on a picture's path, which the placement line, the window's picture slot and
// the record filter all keep: the slot's two fields are 1024 bytes, so a path is at most 1023
// bytes and its NUL. A longer one is refused whole, never cut (a cut path names another file).
#pragma once

#include <cstddef>

inline constexpr std::size_t kPicturePathSize = 1024;
