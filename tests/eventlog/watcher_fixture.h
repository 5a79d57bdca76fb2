// SPDX-License-Identifier: MIT
// Shared set-up of the reading and watcher tests: a fresh scripted system, counted record
// buffers that must all be released by the end, and an open log handle.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting_memory.h"
#include "eventlog.h"
#include "fake_winapi.h"
#include "records.h"

class ScriptedSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { EXPECT_EQ(CountingRecordMemory::Live(), 0) << "a record buffer leaked"; }

  static HANDLE OpenLog() {
    HANDLE log = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
    fake::State().calls.clear();
    return log;
  }

  // Appends an access record for `objectName` and returns its bytes.
  static std::vector<BYTE> Append(const std::string& objectName, DWORD eventId = 4663) {
    records::Fields fields = records::AccessTo(objectName);
    fields.eventId = eventId;
    fields.recordNumber = fake::State().oldest + static_cast<DWORD>(fake::State().records.size());
    fake::State().records.push_back(records::Build(fields));
    return fake::State().records.back();
  }

  static fake::Line DebugW(const wchar_t* text) { return {fake::Channel::DebugW, text}; }
  static fake::Line DebugA(const wchar_t* text) { return {fake::Channel::DebugA, text}; }
  static fake::Line Stdout(const wchar_t* text) { return {fake::Channel::Stdout, text}; }

  CountingRecordMemory memory_;
};

// Lets gtest print a line readably when an expectation fails.
namespace fake {
inline void PrintTo(const Line& line, std::ostream* out) {
  static const char* const names[] = {"DebugA", "DebugW", "Stdout"};
  *out << names[static_cast<int>(line.channel)] << ": \"";
  for (wchar_t c : line.text) {
    if (c == L'\n') *out << "\\n";
    else *out << static_cast<char>(c);
  }
  *out << '"';
}
inline void PrintTo(const ReadCall& read, std::ostream* out) {
  *out << "{flags " << read.flags << ", offset " << read.offset << ", size " << read.size << "}";
}
}  // namespace fake
