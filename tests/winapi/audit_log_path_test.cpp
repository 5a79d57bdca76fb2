// SPDX-License-Identifier: MIT
// Which log the program follows, over a made-up /etc/audit and log folders: the override, the
// relay's log when this account may read it, auditd's log otherwise, and the reason given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audit_log_path.h"

namespace {

namespace fs = std::filesystem;

class AuditLogChoice : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* set = std::getenv("GLIMMERPANE_AUDIT_LOG")) saved_ = set;
    Fresh();
  }
  void TearDown() override {
    Remove();
    if (!saved_.empty()) setenv("GLIMMERPANE_AUDIT_LOG", saved_.c_str(), 1);
  }
  // An empty folder of the test's own, and no override.
  void Fresh() {
    if (!dir_.empty()) Remove();
    char pattern[] = "/tmp/glimmerpane-choice-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ + "/etc/plugins.d");
    fs::create_directories(dir_ + "/relay");
    places_.confFolder = dir_ + "/etc";
    places_.auditdLog = dir_ + "/default-audit.log";
    places_.relayLog = dir_ + "/relay/reads.log";
    unsetenv("GLIMMERPANE_AUDIT_LOG");
  }
  void Remove() {
    std::error_code ignored;
    fs::permissions(dir_ + "/relay", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  void Write(const std::string& relative, const std::string& text) { std::ofstream(dir_ + "/" + relative) << text; }

  std::string dir_, saved_;
  winapi_linux::AuditPlaces places_;
};

TEST_F(AuditLogChoice, FollowsTheRelaysLogWhenItCanElseAuditdsAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string path;  // relative to the test's folder
    std::string why;   // a piece of the reason
  };
  std::vector<Case> cases = {
      {"the override wins over a readable relay's log",
       [&] {
         Write("relay/reads.log", "");
         setenv("GLIMMERPANE_AUDIT_LOG", (dir_ + "/mine.log").c_str(), 1);
       },
       "mine.log", "GLIMMERPANE_AUDIT_LOG"},
      {"relay readable at its default place, no conf to say otherwise",
       [&] { Write("relay/reads.log", ""); }, "relay/reads.log", "the relay's log"},
      {"relay readable where its active conf's args say",
       [&] {
         Write("etc/plugins.d/glimmerpane.conf", "active = yes\nargs = " + dir_ + "/relay/other.log 4096\n");
         Write("relay/other.log", "");
       },
       "relay/other.log", "the relay's log, active in /tmp/"},
      {"relay missing: auditd's log as auditd.conf names it",
       [&] { Write("etc/auditd.conf", "# a comment = no\nlog_file = " + dir_ + "/audit.log\n"); }, "audit.log",
       "no relay set up"},
      {"relay missing and auditd.conf silent: auditd's default", [] {}, "default-audit.log", "no relay set up"},
      {"relay conf inactive: its old log is not followed",
       [&] {
         Write("etc/plugins.d/glimmerpane.conf", "active = no\n");
         Write("relay/reads.log", "");
       },
       "default-audit.log", "the relay is not active in /tmp/"},
      {"relay log not a file",
       [&] {
         Write("etc/plugins.d/glimmerpane.conf", "active = yes\n");
         fs::create_directory(dir_ + "/relay/reads.log");
       },
       "default-audit.log", "cannot be read: Invalid argument"},
  };
  if (geteuid() != 0) {  // root reads a folder of mode 0 all the same
    cases.push_back({"relay log kept from this account",
                     [&] {
                       Write("relay/reads.log", "");
                       fs::permissions(dir_ + "/relay", fs::perms::none);
                     },
                     "default-audit.log", "cannot be read: Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.arrange();
    const winapi_linux::AuditLogChoice choice = winapi_linux::ChooseAuditLog(places_);
    EXPECT_EQ(choice.path, dir_ + "/" + c.path);
    EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
  }
}

// Made for another process (a running window, for --check): its own GLIMMERPANE_AUDIT_LOG, as
// given, and its own right to open the relay's log, not this process's.
TEST_F(AuditLogChoice, IsMadeForAnotherProcessWithItsEnvironmentAndRights) {
  Write("relay/reads.log", "");
  setenv("GLIMMERPANE_AUDIT_LOG", (dir_ + "/mine.log").c_str(), 1);
  winapi_linux::ChoosingProcess window{std::nullopt, [](const std::string&) { return EACCES; }};
  winapi_linux::AuditLogChoice choice = winapi_linux::ChooseAuditLogFor(window, places_);
  EXPECT_EQ(choice.path, dir_ + "/default-audit.log");
  EXPECT_NE(choice.why.find("cannot be read: Permission denied"), std::string::npos) << choice.why;

  window.openError = winapi_linux::LogOpenError;
  EXPECT_EQ(winapi_linux::ChooseAuditLogFor(window, places_).path, dir_ + "/relay/reads.log");
  window.namedLog = "logs/reads.log";  // relative: the window opens it from its working directory
  EXPECT_EQ(winapi_linux::ChooseAuditLogFor(window, places_).path, "logs/reads.log");
  window.namedLog = "";  // set but empty: as unset
  EXPECT_EQ(winapi_linux::ChooseAuditLogFor(window, places_).path, dir_ + "/relay/reads.log");
}

TEST_F(AuditLogChoice, ReadsTheRelaysConfWithTheAuditConfReader) {
  Write("etc/plugins.d/glimmerpane.conf", "  active=yes  \n# args = /nowhere\nargs =   /var/log/x/r.log   2048\n");
  const winapi_linux::RelaySetup relay = winapi_linux::LookUpRelay(places_);
  EXPECT_EQ(relay.confState, winapi_linux::ConfState::Read);
  EXPECT_TRUE(relay.active);
  EXPECT_EQ(relay.log, "/var/log/x/r.log");
}

}  // namespace
