// SPDX-License-Identifier: MIT
// Event records built in memory, laid out as the event log delivers them: the fixed part,
// source and computer names, the user SID, the insertion strings, the event data, padding to
// a DWORD boundary and the trailing copy of the length. Texts are given as UTF-8 and stored
// as UTF-16.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "winapi.h"

namespace records {

struct Fields {
  std::string source = "Microsoft-Windows-Security-Auditing";
  DWORD eventId = 4663;
  std::string computer = "WS01";
  std::vector<BYTE> sid;
  std::vector<std::string> strings;
  std::vector<BYTE> data;
  DWORD recordNumber = 1;
};

// The thirteen insertion strings of an object-access event for `objectName`.
inline std::vector<std::string> AccessStrings(const std::string& objectName) {
  return {"S-1-5-21-1-2-3-1001", "ann",        "LAB",   "0x3e7",
          "Security",            "File",       objectName, "0x1a4",
          "%%4416",              "0x1",        "0x4d2", "C:\\Windows\\System32\\notepad.exe",
          "S:AI"};
}

inline Fields AccessTo(const std::string& objectName) {
  Fields fields;
  fields.strings = AccessStrings(objectName);
  return fields;
}

inline void AppendUnit(std::vector<BYTE>& out, unsigned unit) {
  out.push_back(static_cast<BYTE>(unit & 0xFF));
  out.push_back(static_cast<BYTE>(unit >> 8));
}

// UTF-8 in, UTF-16 out. A surrogate written in the three-byte form (ED A0 80 for U+D800)
// becomes that unit alone, so tests can put a lone surrogate into a record.
inline void AppendText(std::vector<BYTE>& out, const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    unsigned c = b;
    std::size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    if (extra > 0) c = b & (0x3F >> extra);
    for (std::size_t j = 1; j <= extra && i + j < text.size(); ++j)
      c = (c << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
      AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      AppendUnit(out, c);
    }
  }
  AppendUnit(out, 0);
}

inline void PadToDword(std::vector<BYTE>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

inline std::vector<BYTE> Build(const Fields& fields) {
  std::vector<BYTE> out(sizeof(EVENTLOGRECORD), 0);
  AppendText(out, fields.source);
  AppendText(out, fields.computer);
  PadToDword(out);
  const DWORD sidOffset = static_cast<DWORD>(out.size());
  out.insert(out.end(), fields.sid.begin(), fields.sid.end());
  const DWORD stringOffset = static_cast<DWORD>(out.size());
  for (const std::string& s : fields.strings) AppendText(out, s);
  const DWORD dataOffset = static_cast<DWORD>(out.size());
  out.insert(out.end(), fields.data.begin(), fields.data.end());
  PadToDword(out);
  const DWORD length = static_cast<DWORD>(out.size() + sizeof(DWORD));
  out.resize(length);
  std::memcpy(out.data() + length - sizeof(DWORD), &length, sizeof length);

  EVENTLOGRECORD fixed{};
  fixed.Length = length;
  fixed.Reserved = 0x654c664c;
  fixed.RecordNumber = fields.recordNumber;
  fixed.TimeGenerated = 1700000000;
  fixed.TimeWritten = 1700000000;
  fixed.EventID = fields.eventId;
  fixed.EventType = EVENTLOG_AUDIT_SUCCESS;
  fixed.NumStrings = static_cast<WORD>(fields.strings.size());
  fixed.EventCategory = 12800;
  fixed.StringOffset = stringOffset;
  fixed.UserSidLength = static_cast<DWORD>(fields.sid.size());
  fixed.UserSidOffset = sidOffset;
  fixed.DataLength = static_cast<DWORD>(fields.data.size());
  fixed.DataOffset = dataOffset;
  std::memcpy(out.data(), &fixed, sizeof fixed);
  return out;
}

}  // namespace records
