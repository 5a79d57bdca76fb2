// SPDX-License-Identifier: MIT
#include "utf16_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

namespace security_audit {

namespace {

// Writes one code point as UTF-16LE at `w`; returns the new end.
std::uint8_t* PutUtf16(std::uint8_t* w, char32_t c) {
  auto unit = [&w](std::uint32_t u) {
    *w++ = static_cast<std::uint8_t>(u & 0xFF);
    *w++ = static_cast<std::uint8_t>((u >> 8) & 0xFF);
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  } else {
    unit(c);
  }
  return w;
}

}  // namespace

// Kept by hand rather than taken from utfcpp: the library stops at (or replaces whole) malformed
// sequences where this turns each bad byte into U+FFFD, and it has no sixteen-byte ASCII path.
// UTF-8 in, NUL-terminated UTF-16LE out; malformed bytes become U+FFFD. No UTF-8 sequence
// takes more UTF-16 bytes than it has bytes, so twice the input is always room enough.
void AppendText(std::vector<std::uint8_t>& out, std::string_view s) {
  std::size_t start = out.size();
  out.resize(start + Utf16Room(s));
  std::uint8_t* w = WriteText(out.data() + start, s);
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::uint8_t* WriteText(std::uint8_t* w, std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Nearly all audit text is ASCII: sixteen bytes at a time while it is.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= s.size()) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_unpackhi_epi8(bytes, zero));
    w += 32;
    i += 16;
  }
#endif
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // nearly all audit text
      *w++ = b;
      *w++ = 0;
      ++i;
      continue;
    }
    char32_t c;
    std::size_t extra;
    if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      w = PutUtf16(w, 0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t j = 1; j <= extra; ++j) {
      if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      w = PutUtf16(w, 0xFFFD);
      ++i;
      continue;
    }
    w = PutUtf16(w, c);
    i += extra + 1;
  }
  *w++ = 0;
  *w++ = 0;
  return w;
}

}  // namespace security_audit
