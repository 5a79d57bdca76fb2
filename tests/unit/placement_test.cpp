// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>

#include "placement.h"

using placement::ComposePlacementCommandLine;
using placement::ParsePlacementCommandLine;

namespace {

constexpr std::optional<std::int32_t> none = std::nullopt;

struct ParseCase {
  const char* name;
  std::string raw;
  bool display;
  bool geometry;
  std::optional<std::int32_t> left, top, width, height;
  std::string path;
};

// Keeps test names readable: the case's own name instead of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.raw; }

const ParseCase kCases[] = {
    {"NoPictureKeyReadsNothing", "x.exe /left=10 /top=20 /width=300 /height=200", false, false,
     none, none, none, none, ""},
    {"FullLine", R"(x.exe /left=10 /top=20 /width=300 /height=200 /picture=C:\p\a.bmp)", true, true,
     10, 20, 300, 200, R"(C:\p\a.bmp)"},
    {"PictureOnly", R"(x.exe /picture=C:\p\a.bmp)", true, false, none, none, none, none,
     R"(C:\p\a.bmp)"},
    {"NegativeAndUnits", "x.exe /left=-5 /top=12px /width=+7 /height=0009 /picture=a.bmp", true,
     true, -5, 12, 7, 9, "a.bmp"},
    {"EqualsThenSpaceGivesZero", "x.exe /left= /top=20 /width=3 /height=4 /picture=a.bmp", true,
     true, 0, 20, 3, 4, "a.bmp"},
    {"AnyCharacterAfterKeyIsSkipped", "x.exe /left:15 /top 16 /width=3 /height=4 /picture=a.bmp",
     true, true, 15, 16, 3, 4, "a.bmp"},
    {"KeysInAnyOrder", "x.exe /picture=a.bmp /height=4 /top=2 /width=3 /left=1", true, true, 1, 2,
     3, 4, "a.bmp /height=4 /top=2 /width=3 /left=1"},
    {"FirstOccurrenceWins", "x.exe /left=1 /left=2 /top=3 /width=4 /height=5 /picture=a.bmp", true,
     true, 1, 3, 4, 5, "a.bmp"},
    {"MissingKeysYieldNoValue", "x.exe /width=300 /picture=a.bmp", true, true, none, none, 300,
     none, "a.bmp"},
    {"KeyAtVeryEndReadsZero", "x.exe /picture=a.bmp /top", true, true, none, 0, none, none,
     "a.bmp /top"},
    {"TrailingSpacesKept", "x.exe /left=1 /top=2 /width=3 /height=4 /picture=a.bmp  ", true, true,
     1, 2, 3, 4, "a.bmp  "},
    {"WhollyQuotedPathLosesQuotes", R"(x.exe /left=1 /top=2 /width=3 /height=4 /picture="C:\my pics\a.bmp")",
     true, true, 1, 2, 3, 4, R"(C:\my pics\a.bmp)"},
    {"QuoteFollowedBySpaceStays", R"(x.exe /picture="a.bmp" )", true, false, none, none, none, none,
     R"("a.bmp" )"},
    {"InnerQuoteStays", R"(x.exe /picture="a"b.bmp")", true, false, none, none, none, none,
     R"("a"b.bmp")"},
    {"OpeningQuoteOnlyStays", R"(x.exe /picture="a.bmp)", true, false, none, none, none, none,
     R"("a.bmp)"},
    {"LoneQuoteStays", R"(x.exe /picture=")", true, false, none, none, none, none, R"(")"},
    {"EmptyPicture", "x.exe /picture=", true, false, none, none, none, none, ""},
    {"OverflowSaturates",
     "x.exe /left=99999999999999999999 /top=-99999999999 /width=2147483647 /height=-2147483648 /picture=a",
     true, true, 2147483647, -2147483648, 2147483647, -2147483648, "a"},
    {"JustBeyondLimits", "x.exe /left=2147483648 /top=-2147483649 /picture=a", true, true,
     2147483647, -2147483648, none, none, "a"},
    // The program's own path is not part of the placement.
    {"DesktopFolderGivesNoTop", R"("C:\Users\ann\Desktop\Glimmerpane.exe" /left=1 /picture=a.bmp)",
     true, true, 1, none, none, none, "a.bmp"},
    {"BarePathWithKeys", R"(C:\picture\left\top\x.exe /picture=a.bmp)", true, false, none, none,
     none, none, "a.bmp"},
    {"QuotedPathWithPictureKey", R"("C:\my /picture=\x.exe" /width=5)", false, false, none, none,
     none, none, ""},
    {"UnclosedQuotedPathHidesEverything", R"("C:\x.exe /left=1 /picture=a.bmp)", false, false, none,
     none, none, none, ""},
    {"LeadingSpaceBeforePath", "  x.exe /top=3 /picture=a.bmp", true, true, none, 3, none, none,
     "a.bmp"},
    {"EmptyLine", "", false, false, none, none, none, none, ""},
    {"KeysAreCaseSensitive", "x.exe /LEFT=1 /Picture=a.bmp", false, false, none, none, none, none,
     ""},
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, YieldsTheExpectedFields) {
  const ParseCase& c = GetParam();
  auto p = ParsePlacementCommandLine(c.raw);
  EXPECT_EQ(p.displayRequested, c.display);
  EXPECT_EQ(p.geometryPresent, c.geometry);
  EXPECT_EQ(p.left, c.left);
  EXPECT_EQ(p.top, c.top);
  EXPECT_EQ(p.width, c.width);
  EXPECT_EQ(p.height, c.height);
  EXPECT_EQ(p.picturePath, c.path);
}

INSTANTIATE_TEST_SUITE_P(Placement, ParseTable, testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(PicturePathLength, PathThatFillsTheSlotIsKeptLongerIsRefused) {
  std::string fits(1023, 'a');
  EXPECT_EQ(ParsePlacementCommandLine("x.exe /picture=" + fits).picturePath, fits);
  // The quotes do not count against the slot; the file name inside them does.
  EXPECT_EQ(ParsePlacementCommandLine("x.exe /picture=\"" + fits + "\"").picturePath, fits);

  auto tooLong = ParsePlacementCommandLine("x.exe /left=1 /picture=" + fits + "b");
  EXPECT_TRUE(tooLong.displayRequested);
  EXPECT_EQ(tooLong.left, 1);
  EXPECT_EQ(tooLong.picturePath, "");
}

// Layout mode stays layout mode without "/picture=", but the window says why when something
// was typed after the program's name.
TEST(Parse, TellsWhetherAnyArgumentFollowsTheProgram) {
  const std::pair<std::string, bool> cases[] = {
      {"glimmerpane", false},
      {"glimmerpane   \t ", false},
      {"\"/opt/my apps/glimmerpane\"", false},
      {"glimmerpane plan.bmp", true},
      {"glimmerpane /left=1", true},
      {"glimmerpane /picture=a.bmp", true},
  };
  for (const auto& [raw, given] : cases) EXPECT_EQ(ParsePlacementCommandLine(raw).argumentsGiven, given) << raw;
}

TEST(Compose, WritesTheDocumentedText) {
  EXPECT_EQ(ComposePlacementCommandLine(378, 265, 783, 1280),
            "glimmerpane /left=378 /top=265 /width=783 /height=1280 /picture={pathtofile}");
  EXPECT_EQ(ComposePlacementCommandLine(-40, 0, -2147483647 - 1, 2147483647),
            "glimmerpane /left=-40 /top=0 /width=-2147483648 /height=2147483647 "
            "/picture={pathtofile}");
}

TEST(RoundTrip, ComposedLineWithPathFilledInParsesBack) {
  struct Geometry {
    std::int32_t l, t, w, h;
  };
  for (Geometry g : {Geometry{0, 0, 800, 600}, Geometry{-40, -7, 1, 2147483647},
                     Geometry{-2147483647 - 1, 265, 0, 1280}}) {
    for (std::string path : {R"(C:\pics\a.bmp)", "/srv/wall/my plan.pxp.bmp", "\"q.bmp\""}) {
      std::string line = ComposePlacementCommandLine(g.l, g.t, g.w, g.h);
      line.replace(line.find("{pathtofile}"), 12, path);
      auto p = ParsePlacementCommandLine("\"C:\\Program Files\\Glimmerpane.exe\" " +
                                         line.substr(line.find(' ') + 1));
      EXPECT_TRUE(p.displayRequested);
      EXPECT_TRUE(p.geometryPresent);
      EXPECT_EQ(p.left, g.l);
      EXPECT_EQ(p.top, g.t);
      EXPECT_EQ(p.width, g.w);
      EXPECT_EQ(p.height, g.h);
      EXPECT_EQ(p.picturePath, path == "\"q.bmp\"" ? "q.bmp" : path);
    }
  }
}

}  // namespace
