// SPDX-License-Identifier: MIT
// The fields of one auditd record, read as libauparse, the audit system's own parser, reads
// them: the Linux layer reads a file access's facts with it, the relay the names it filters on.
#pragma once

#include <cstring>
#include <string_view>

#include "line_head.h"

namespace auditformat {

// Where the token at `p` ends (at the next space, or `end`), and where its first '=' is (null
// when it has none).
inline const char* TokenEnd(const char* p, const char* end, const char** eq) {
  const char* e = nullptr;
  for (; p < end && *p != ' '; ++p) {
    if (!e && *p == '=') e = p;
  }
  *eq = e;
  return p;
}

// Calls field(name, value) for each field of a record libauparse takes (whose head says where
// they begin); false when it would pass the record over. How a token
// becomes a field, by experiment with the library: the stamp ("msg=a…") is no field; a
// user-space message ("msg='…") is read on from after its quote; a name loses one '(' in
// front; an empty value is no field; and the value loses, in this order, a ':', a ',', a '\''
// and a ')' at its end, the last unless the value is "(none)" or "(null)".
template <typename Field>
bool ForEachField(std::string_view line, const LineHead& head, Field field) {
  if (!head.accepted) return false;
  const char* p = line.data() + head.fieldsAt;
  const char* end = line.data() + head.recordEnd;
  while (p < end) {
    if (*p == ' ') {  // runs of spaces make no empty fields
      ++p;
      continue;
    }
    const char* token = p;
    const char* eq;
    p = TokenEnd(p, end, &eq);
    if (!eq) continue;
    if (eq - token == 3 && p - token > 4 && std::memcmp(token, "msg", 3) == 0) {
      if (token[4] == 'a') continue;
      if (token[4] == '\'') {
        token += 5;
        eq = static_cast<const char*>(std::memchr(token, '=', static_cast<std::size_t>(p - token)));
        if (!eq) continue;
      }
    }
    if (eq + 1 == p) continue;
    std::string_view name(token, static_cast<std::size_t>(eq - token));
    if (!name.empty() && name[0] == '(') name.remove_prefix(1);
    std::string_view v(eq + 1, static_cast<std::size_t>(p - (eq + 1)));
    if (v.back() == ':') v.remove_suffix(1);
    if (!v.empty() && v.back() == ',') v.remove_suffix(1);
    if (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    if (!v.empty() && v.back() == ')' && v != "(none)" && v != "(null)") v.remove_suffix(1);
    field(name, v);
  }
  return true;
}

}  // namespace auditformat
