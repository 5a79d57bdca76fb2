// SPDX-License-Identifier: MIT
// The record filter: which event records ask for a picture, and which one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winapi.h"

// For one event record of `n` bytes: when it is an object-access record (code 4663 from the
// security auditing source) whose text names a ".pxp" file, returns the bare file name with
// ".bmp" appended, provided that bitmap exists in the current directory. Returns nothing for
// every other record, and never reads outside the `n` bytes. When the record asks for a
// bitmap that is not there, `missing` (if given) is told its name.
using MissingBitmapHandler = void (*)(std::string_view bitmap);
std::optional<std::string> BitmapPathForRecord(const BYTE* record, DWORD n,
                                               MissingBitmapHandler missing = nullptr);
