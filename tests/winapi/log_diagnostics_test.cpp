// SPDX-License-Identifier: MIT
// The line a person reads in the journal when the audit log cannot be used: the file, the
// system's reason, and what to do about it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "audit_log_path.h"
#include "log_diagnostics.h"

namespace {

class UnreadableLog : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glimmerpane-diag-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/audit.log";
    std::ofstream(log_) << "type=DAEMON_START msg=audit(1.000:1): op=start\n";
  }
  void TearDown() override {
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, log_;
};

TEST_F(UnreadableLog, NamesTheFileTheReasonAndTheWayOut) {
  struct group* adm = getgrnam("adm");
  gid_t group = adm ? adm->gr_gid : 4;
  std::string groupName = adm ? "adm" : "4";
  if (geteuid() == 0) {
    ASSERT_EQ(chown(log_.c_str(), 0, group), 0);
  }
  ASSERT_EQ(chmod(log_.c_str(), 0640), 0);
  struct Case {
    const char* what;
    std::string path;
    int error;
    std::string holds;
  } cases[] = {
      {"readable by a group", log_, EACCES, "member of group \"" + groupName + "\""},
      // The narrower right comes first: the relay's log holds the ".pxp" reads and no more.
      {"auditd's log, the relay's group", log_, EACCES,
       "add this account to group \"glimmerpane\" to read the relay's log of the \".pxp\" reads instead"},
      {"the relay's own log", winapi_linux::LookUpRelay().log, EACCES,
       "it is the relay's log, which members of group \"glimmerpane\" may read"},
      {"absent", dir_ + "/absent.log", ENOENT, "is auditd installed and running?"},
      {"not a file", dir_, 0, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = winapi_linux::UnreadableLogLine(c.path, c.error);
    EXPECT_EQ(line.rfind("glimmerpane: cannot read the audit log \"" + c.path + "\": ", 0), 0u) << line;
    EXPECT_NE(line.find(c.holds), std::string::npos) << line;
    if (c.error) {
      EXPECT_NE(line.find(std::strerror(c.error)), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  if (geteuid() == 0) {
    // A log kept from every group points at the setting that opens it to one.
    ASSERT_EQ(chmod(log_.c_str(), 0600), 0);
    EXPECT_NE(winapi_linux::UnreadableLogLine(log_, EACCES).find("only root may read it; log_group"),
              std::string::npos);
  }
}

}  // namespace
