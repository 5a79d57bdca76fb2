// SPDX-License-Identifier: MIT
// Text conversion shared by the layer's output channels.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include <utf8cpp/utf8.h>

namespace winapi_linux {

// Appends one code point as UTF-8; surrogates and values beyond Unicode become U+FFFD.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // utfcpp would throw on them
  utf8::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
}

inline std::string WideToUtf8(const wchar_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) AppendUtf8(out, static_cast<char32_t>(text[i]));
  return out;
}

}  // namespace winapi_linux
