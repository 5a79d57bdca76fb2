// What one line of auditd's log says on its own, read from its text without libauparse.
#pragma once

#include <string>
#include <string_view>

namespace winapi_linux {

// The record type's name at the start of one line.
std::string_view TypeName(std::string_view line);
// One field of auditd's interpreted tail: NAME=value or NAME="value".
std::string EnrichedValue(std::string_view tail, std::string_view name);
// Whether a record reports a failure: a failed call or a user-space "res=failed"/"res=0".
bool SaysFailed(std::string_view line);

}  // namespace winapi_linux
