// SPDX-License-Identifier: MIT
// The record sets the filter is measured on, shared by the timed benchmark and the instruction
// counter so that both see the same bytes. Records are sized like the ones the security log
// really delivers: a domain SID, a fully qualified computer name and the thirteen insertion
// strings of an object access with long, varied paths.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records.h"

namespace filter_cases {

using Record = std::vector<BYTE>;

inline std::vector<BYTE> DomainSid() {
  // S-1-5-21-x-y-z-1013: revision, 5 sub-authorities, authority 5, then the sub-authorities.
  std::vector<BYTE> sid = {1, 5, 0, 0, 0, 0, 0, 5};
  const DWORD subs[] = {21, 3623811015u, 3361044348u, 30300820u, 1013u};
  for (DWORD s : subs) {
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<BYTE>(s >> (8 * i)));
  }
  return sid;
}

inline records::Fields Realistic(const std::string& objectName, DWORD recordNumber) {
  records::Fields f;
  f.computer = "WS01.corp.example.com";
  f.sid = DomainSid();
  f.recordNumber = recordNumber;
  f.strings = {"S-1-5-21-3623811015-3361044348-30300820-1013",
               "ann",
               "CORP",
               "0x3e7a1b2",
               "Security",
               "File",
               objectName,
               "0x1a4",
               "%%4416\r\n\t\t\t\t",
               "0x1",
               "0x4d2",
               "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE",
               "S:AI"};
  return f;
}

constexpr const char* kFolders[] = {
    "C:\\Users\\ann\\Documents\\Projects\\2024\\Site A\\drawings",
    "D:\\shares\\cad\\archive\\customers\\north",
    "C:\\Users\\bob\\AppData\\Local\\Temp\\office-recovery",
    "\\\\fs01\\plans\\department\\engineering\\floor plans",
};
constexpr const char* kPlainNames[] = {"floor plan level 2.dwg", "budget 2024 final.xlsx",
                                       "meeting notes.docx",     "site survey photo 017.jpg",
                                       "readme.txt",             "elevation east.pdf",
                                       "bill of materials.csv",  "contract draft v3.docx"};
constexpr const char* kPxpNames[] = {"plan.pxp", "floor 2.pxp", "site-b.pxp", "elevation.pxp"};

// Object accesses of realistic size whose text holds no ".pxp" anywhere.
inline std::vector<Record> AccessesWithoutPxp() {
  std::vector<Record> out;
  DWORD number = 1;
  for (const char* folder : kFolders) {
    for (const char* name : kPlainNames) {
      out.push_back(records::Build(Realistic(std::string(folder) + "\\" + name, number++)));
    }
  }
  return out;
}

// Object accesses naming a ".pxp" file; their bitmaps are kPxpNames with ".bmp" appended.
inline std::vector<Record> AccessesToPxp() {
  std::vector<Record> out;
  DWORD number = 1;
  for (const char* folder : kFolders) {
    for (const char* name : kPxpNames) {
      out.push_back(records::Build(Realistic(std::string(folder) + "\\" + name, number++)));
    }
  }
  return out;
}

// Records the filter must turn away on their header alone: other sources, and the security
// source with other codes (logons, process starts, handle requests).
inline std::vector<Record> OtherSourceOrCode() {
  std::vector<Record> out;
  DWORD number = 1;
  const char* sources[] = {"Microsoft-Windows-Kernel-General", "Service Control Manager",
                           "Microsoft-Windows-Security-SPP", "EventLog"};
  for (const char* source : sources) {
    records::Fields f = Realistic("C:\\Windows\\System32\\config\\SYSTEM", number++);
    f.source = source;
    f.eventId = 7036;
    out.push_back(records::Build(f));
  }
  const DWORD codes[] = {4624, 4634, 4656, 4658, 4672, 4688, 4689, 4690};
  for (DWORD code : codes) {
    records::Fields f = Realistic("C:\\Users\\ann\\Documents\\plan.pxp", number++);
    f.eventId = code;
    out.push_back(records::Build(f));
  }
  return out;
}

inline std::size_t AverageSize(const std::vector<Record>& set) {
  std::size_t total = 0;
  for (const Record& r : set) total += r.size();
  return set.empty() ? 0 : total / set.size();
}

}  // namespace filter_cases
