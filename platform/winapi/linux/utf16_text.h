// UTF-8 text as the event-log record carries it: NUL-terminated UTF-16LE.
#pragma once

#include <string_view>
#include <vector>

#include "winapi.h"

namespace winapi_linux {

// Malformed bytes become U+FFFD, one for each byte.
void AppendText(std::vector<BYTE>& out, std::string_view s);

}  // namespace winapi_linux
