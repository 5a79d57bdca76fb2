// SPDX-License-Identifier: MIT
// The missing-bitmap line's limits: once a minute per name, and a bounded memory of names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "missing_bitmap_note.h"

namespace {

using std::chrono::seconds;
using Clock = MissingBitmapNotes::Clock;

struct Step {
  int at;  // seconds from the start
  const char* bitmap;
  bool said;
};

struct NotesCase {
  const char* name;
  std::size_t capacity;
  std::vector<Step> steps;
};

void PrintTo(const NotesCase& c, std::ostream* os) { *os << c.name; }

const NotesCase kCases[] = {
    {"OncePerMinutePerName",
     4,
     {{0, "a.pxp.bmp", true}, {1, "a.pxp.bmp", false}, {59, "a.pxp.bmp", false}, {60, "a.pxp.bmp", true},
      {61, "a.pxp.bmp", false}}},
    {"NamesAreCountedApart", 4, {{0, "a.pxp.bmp", true}, {0, "b.pxp.bmp", true}, {1, "b.pxp.bmp", false}}},
    // With every remembered name said within the minute, a new one waits: the journal gets
    // at most `capacity` such lines a minute and the memory stays as it is.
    {"AFullMemoryHoldsNewNamesBack",
     2,
     {{0, "a.pxp.bmp", true}, {10, "b.pxp.bmp", true}, {20, "c.pxp.bmp", false}, {60, "c.pxp.bmp", true},
      {61, "a.pxp.bmp", false}, {70, "a.pxp.bmp", true}}},
};

class MissingBitmapLimits : public testing::TestWithParam<NotesCase> {};

TEST_P(MissingBitmapLimits, SaysEachNameAtMostOnceAMinute) {
  const NotesCase& c = GetParam();
  MissingBitmapNotes notes(c.capacity, std::chrono::minutes(1));
  const Clock::time_point start{};
  for (const Step& step : c.steps)
    EXPECT_EQ(notes.ShouldSay(step.bitmap, start + seconds(step.at)), step.said) << step.bitmap << " at " << step.at;
}

INSTANTIATE_TEST_SUITE_P(Steps, MissingBitmapLimits, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NotesCase>& p) { return std::string(p.param.name); });

}  // namespace
