// SPDX-License-Identifier: MIT
// Where the program may open its window, for each kind of session it may be started in.
#include <gtest/gtest.h>

#include <string>

#include "qt/display_choice.h"

namespace {

struct Case {
  const char* what;
  const char* platform;
  const char* wayland;
  const char* x;
  bool xAnswers;
  bool run;
  bool forceX;
  const char* messageHolds;  // empty when the program runs
};

TEST(DisplayChoice, EachSessionKind) {
  const Case cases[] = {
      {"plain X", nullptr, nullptr, ":0", true, true, true, ""},
      {"X named explicitly", "xcb", nullptr, ":0", true, true, true, ""},
      {"Wayland with XWayland", nullptr, "wayland-0", ":0", true, true, true, ""},
      {"session asks Qt for Wayland, XWayland there", "wayland", "wayland-0", ":1", true, true, true, ""},
      {"Wayland only", nullptr, "wayland-0", nullptr, false, false, false, "XWayland"},
      {"Wayland only, empty DISPLAY", nullptr, "wayland-0", "", false, false, false, "DISPLAY is not set"},
      {"Wayland, XWayland not answering", nullptr, "wayland-0", ":5", false, false, false, "\":5\" cannot be opened"},
      {"Qt told Wayland, no X", "wayland-egl", nullptr, nullptr, false, false, false, "XWayland"},
      {"no display at all", nullptr, nullptr, nullptr, false, false, false, "DISPLAY is not set"},
      {"X not answering", nullptr, nullptr, ":7", false, false, false, "cannot open display \":7\""},
      {"offscreen on purpose", "offscreen", "wayland-0", nullptr, false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string asked;
    auto reachable = [&](const char* name) {
      asked = name;
      return c.xAnswers;
    };
    vclqt::DisplayChoice choice = vclqt::ChooseDisplay(c.platform, c.wayland, c.x, reachable);
    EXPECT_EQ(choice.run, c.run);
    EXPECT_EQ(choice.forceX, c.forceX);
    if (c.run) {
      EXPECT_TRUE(choice.message.empty()) << choice.message;
    } else {
      EXPECT_NE(choice.message.find(c.messageHolds), std::string::npos) << choice.message;
      EXPECT_EQ(choice.message.rfind("glimmerpane: ", 0), 0u) << choice.message;
      EXPECT_EQ(choice.message.find('\n'), std::string::npos);
    }
    if (c.run && c.forceX) {
      EXPECT_EQ(asked, c.x);
    }
  }
}

}  // namespace
