// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "information_request.h"
#include "placement.h"

namespace {

struct RequestCase {
  std::vector<const char*> args;  // after the program's own name
  TInformationRequest request;
  // For lines that are no question: what the placement parse still reads from them.
  bool display;
  std::string picture;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  for (const char* a : c.args) *os << a << ' ';
}

const RequestCase kCases[] = {
    {{"--help"}, TInformationRequest::Help, false, ""},
    {{"-h"}, TInformationRequest::Help, false, ""},
    {{"--version"}, TInformationRequest::Version, false, ""},
    {{"--check"}, TInformationRequest::Check, false, ""},
    {{"--check", "/picture=x.bmp"}, TInformationRequest::None, true, "x.bmp"},
    {{"/picture=--check"}, TInformationRequest::None, true, "--check"},
    // Anything else is a placement command line and keeps its meaning.
    {{}, TInformationRequest::None, false, ""},
    {{"--HELP"}, TInformationRequest::None, false, ""},
    {{"--help="}, TInformationRequest::None, false, ""},
    {{"-help"}, TInformationRequest::None, false, ""},
    {{"/picture=--help"}, TInformationRequest::None, true, "--help"},
    {{"/picture=--version"}, TInformationRequest::None, true, "--version"},
    {{"/picture=-h"}, TInformationRequest::None, true, "-h"},
    {{"--help", "/picture=x.bmp"}, TInformationRequest::None, true, "x.bmp"},
    {{"/left=1", "--help", "/picture=x.bmp"}, TInformationRequest::None, true, "x.bmp"},
    {{"/picture=a.bmp", "--version"}, TInformationRequest::None, true, "a.bmp --version"},
    {{"--version", "--help"}, TInformationRequest::None, false, ""},
};

class InformationRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(InformationRequest, OnlyTheSoleArgumentAsks) {
  const RequestCase& c = GetParam();
  std::vector<const char*> argv{"glimmerpane"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;
  EXPECT_EQ(InformationRequestFromArguments(argc, argv.data()), c.request);

  // The same line as the window reads it (arguments joined by single spaces).
  std::string raw = "glimmerpane";
  for (const char* a : c.args) raw += std::string(" ") + a;
  placement::ParsedPlacement parsed = placement::ParsePlacementCommandLine(raw);
  EXPECT_EQ(parsed.displayRequested, c.display);
  EXPECT_EQ(parsed.picturePath, c.picture);
}

INSTANTIATE_TEST_SUITE_P(Arguments, InformationRequest, testing::ValuesIn(kCases));

TEST(InformationRequestAnswer, PrintsOnlyWhenAsked) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const char* version[] = {"glimmerpane", "--version", nullptr};
  const char* picture[] = {"glimmerpane", "/picture=--version", nullptr};
  const char* check[] = {"glimmerpane", "--check", nullptr};
  EXPECT_FALSE(AnswerInformationRequest(2, picture, out));
  EXPECT_FALSE(AnswerInformationRequest(2, check, out)) << "--check is the caller's, who looks at the system";
  EXPECT_TRUE(AnswerInformationRequest(2, version, out));
  std::rewind(out);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, VersionLine());
  EXPECT_EQ(std::fgetc(out), EOF);
  std::fclose(out);
}

}  // namespace
