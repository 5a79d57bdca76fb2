// SPDX-License-Identifier: MIT
// The relay's log on a real file system: its mode, its rotation by renaming (what the wall
// program's reader follows), and a planted link.
#include "relay_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "line_head.h"
#include "temp_directory.h"  // a private folder per test

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's events, without the start record each file of the log begins with.
std::string Events(const fs::path& p) {
  std::string text = Contents(p), out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 17, "type=DAEMON_START") != 0) out.append(text, at, end - at);
    at = end;
  }
  return out;
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(RelayLog, IsMadeWithTheRelaysModeWhateverTheUmask) {
  TemporaryCurrentDirectory dir;
  mode_t old = ::umask(0);
  {
    relay::RelayLog log((dir.path() / "reads.log").string(), 0640);
    log.Write("one\n");
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "reads.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(RelayLog, EachFileBeginsWithARecordAReaderCanStartFrom) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  relay::RelayLog log(path.string(), 0640);
  ASSERT_TRUE(log.Open());
  std::string text = Contents(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  auditformat::LineHead head;
  EXPECT_TRUE(auditformat::ParseLineHead(text.data(), text.size() - 1, &head));
  EXPECT_TRUE(head.accepted && head.endsEvent) << text;
  log.Reopen();
  EXPECT_EQ(Contents(path), text) << "a log that holds records is not marked again";
}

TEST(RelayLog, RotatesByRenamingAndKeepsAFewGenerations) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  const std::string event(300, 'e');
  relay::RelayLog log(path.string(), 0640, 1000);
  std::vector<ino_t> inodes;
  for (int i = 0; i < 20; ++i) {
    ino_t before = Inode(path);
    log.Write(std::to_string(i % 10) + event + "\n");
    if (Inode(path) != before) inodes.push_back(Inode(path));
  }
  // Three events a file; the oldest generations are gone, none was copied or truncated: the
  // file that was the log is now the log's .1, by the same inode.
  ASSERT_GE(inodes.size(), 5u);
  EXPECT_EQ(Inode(fs::path(path.string() + ".1")), inodes[inodes.size() - 2]);
  EXPECT_EQ(Inode(fs::path(path.string() + ".2")), inodes[inodes.size() - 3]);
  EXPECT_TRUE(fs::exists(path.string() + ".3"));
  EXPECT_FALSE(fs::exists(path.string() + ".4"));
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    EXPECT_LE(Contents(path.string() + suffix).size(), 1000u) << suffix;
    std::string text = Events(path.string() + suffix);
    EXPECT_EQ(text.size() % (event.size() + 2), 0u) << "whole events only in reads.log" << suffix;
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every event past the bound tries the rotation again, but the journal hears of the failure
// once and of its end once; the events are written to the file that could not be renamed.
TEST(RelayLog, ARotationThatCannotRenameIsSaidOnceAndItsEndOnce) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  // A folder that is not empty in each generation's place: none of the renames can be made,
  // whoever the test runs as.
  for (const char* suffix : {".1", ".2", ".3"}) fs::create_directories(path.string() + suffix + "/held");
  const std::string event = std::string(300, 'e') + "\n";
  relay::RelayLog log(path.string(), 0640, 1000);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) log.Write(event);
  const std::string during = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(during, "cannot rotate"), 1u) << during;
  EXPECT_EQ(log.LostEvents(), 0u);
  EXPECT_EQ(Events(path).size(), 10 * event.size());

  for (const char* suffix : {".1", ".2", ".3"}) fs::remove_all(path.string() + suffix);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) log.Write(event);
  const std::string after = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(after, "cannot rotate"), 0u) << after;
  EXPECT_EQ(Count(after, "rotating " + path.string() + " again"), 1u) << after;
  EXPECT_LE(fs::file_size(path), 1000u);
}

TEST(RelayLog, ALogMovedAwayIsMadeAgainOnReload) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  relay::RelayLog log(path.string(), 0640);
  log.Write("before\n");
  fs::rename(path, dir.path() / "elsewhere.log");
  log.Reopen();
  log.Write("after\n");
  EXPECT_EQ(Events(path), "after\n");
  EXPECT_EQ(Events(dir.path() / "elsewhere.log"), "before\n");
}

TEST(RelayLog, DoesNotFollowALinkPlantedAtItsPath) {
  TemporaryCurrentDirectory dir;
  const fs::path target = dir.path() / "target";
  { std::ofstream(target) << "untouched\n"; }
  fs::create_symlink(target, dir.path() / "reads.log");
  relay::RelayLog log((dir.path() / "reads.log").string(), 0640);
  EXPECT_FALSE(log.Open());
  log.Write("event\n");
  EXPECT_EQ(Contents(target), "untouched\n");
}

}  // namespace

namespace {

// A file size limit makes the kernel take only part of a write that crosses it, and refuse the
// next: a full disk as one process sees it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

TEST(RelayLog, AnEventIsWrittenWholeOrNotAtAllAndTheLossIsCounted) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  relay::RelayLog log(path.string(), 0640);
  const std::string first = std::string(100, 'a') + "\n", second = std::string(300, 'b') + "\n",
                    third = std::string(50, 'c') + "\n";
  log.Write(first);
  const auto before = fs::file_size(path);
  {
    FileSizeLimit limit(before + 120);  // room for part of the second event
    log.Write(second);
    EXPECT_EQ(fs::file_size(path), before) << "the part written is cut off again";
    log.Write(third);  // fits, but after the outage began: still written whole
  }
  EXPECT_EQ(log.LostEvents(), 1u);
  log.Write(second);
  EXPECT_EQ(Events(path), first + third + second);
}

// The record a new file begins with is the relay's own, not a read: when it cannot be written
// the lost count and the journal's tally hold the reads alone.
TEST(RelayLog, AStartRecordThatCannotBeWrittenIsNoReadLost) {
  TemporaryCurrentDirectory dir;
  const fs::path path = dir.path() / "reads.log";
  relay::RelayLog log(path.string(), 0640);
  const std::string read = std::string(100, 'r') + "\n";
  testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(10);  // room for part of the start record, and of a read
    ASSERT_TRUE(log.Open());
    EXPECT_EQ(log.LostEvents(), 0u);
    log.Write(read);
    EXPECT_EQ(log.LostEvents(), 1u);
  }
  log.Write(read);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.LostEvents(), 1u);
  EXPECT_NE(said.find("1 read was lost meanwhile"), std::string::npos) << said;
  EXPECT_EQ(Events(path), read);
}

}  // namespace
