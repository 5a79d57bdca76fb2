// SPDX-License-Identifier: MIT
// Linux file names as Windows paths, as the object-access record names its object.
#pragma once

#include <string>

namespace wallaccess {

// A Linux path as Windows writes one: relative names resolved against the working directory,
// "." and ".." folded, separators turned into backslashes.
std::string WindowsPath(const std::string& name, const std::string& cwd);

}  // namespace wallaccess
