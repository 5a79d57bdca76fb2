// SPDX-License-Identifier: MIT
// What one record's text says on its own, beyond its fields: whether it reports a failure.
#pragma once

#include <string>
#include <string_view>

namespace winapi_linux {

// Whether a record reports a failure: a failed call or a user-space "res=failed"/"res=0".
bool SaysFailed(std::string_view line);

}  // namespace winapi_linux
