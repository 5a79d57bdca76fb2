// SPDX-License-Identifier: MIT
// The relay loses nothing the program acts on: a log fed to the relay as auditd feeds its
// plugins, and the relay's output read by the program's own layer and record filter, give the
// same pictures in the same order as the whole log does. Over real logs from the audit tools'
// test data (which name no ".pxp" file, so the relay must keep none of their events) and over
// the benchmark's generated log, with its hex names and its noise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap_path.h"
#include "stream_relay.h"
#include "temp_directory.h"
#include "winapi.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>* picked = nullptr;

void Missing(std::string_view bitmap) { picked->emplace_back(bitmap); }

// The bitmaps the program would show for each record of `log`, read forwards from its start.
// No bitmap exists here, so every one it asks for is reported as missing, in order.
std::vector<std::string> Picks(const fs::path& log) {
  std::vector<std::string> out;
  picked = &out;
  setenv("GLIMMERPANE_AUDIT_LOG", log.c_str(), 1);
  HANDLE h = OpenEventLogW(nullptr, L"Microsoft-Windows-Security-Auditing");
  EXPECT_NE(h, nullptr) << log;
  if (!h) return out;
  std::vector<BYTE> buffer(64 << 10);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &read, &needed)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        continue;
      }
      break;
    }
    for (DWORD at = 0; at < read;) {
      DWORD length;
      std::memcpy(&length, buffer.data() + at, sizeof length);
      BitmapPathForRecord(buffer.data() + at, length, Missing);
      at += length;
    }
  }
  CloseEventLog(h);
  unsetenv("GLIMMERPANE_AUDIT_LOG");
  picked = nullptr;
  return out;
}

// The log through the relay, as auditd would hand it on: in pieces, each event closed.
std::string Relay(const fs::path& log, std::size_t* kept) {
  std::ifstream in(log, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  std::string out;
  relay::StreamRelay stream([&out](std::string_view event) { out.append(event); });
  for (std::size_t at = 0; at < text.size(); at += 4096) {
    stream.Feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
  }
  stream.Finish();
  *kept = stream.EventsKept();
  return out;
}

TEST(RelayPicks, TheRelaysLogGivesTheProgramTheSamePicturesAsTheWholeLog) {
  TemporaryCurrentDirectory here;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(GLIMMERPANE_REALLOGS)) {
    if (entry.path().filename() != "README.md") logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  const fs::path generated = here.path() / "generated.log";
  std::string command = std::string("python3 ") + GLIMMERPANE_GENERATOR + " " + generated.string() +
                        " --events 20000 --seed 7 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  logs.push_back(generated);

  for (const auto& log : logs) {
    std::size_t kept = 0;
    const fs::path relayed = here.path() / (log.filename().string() + ".relayed");
    { std::ofstream(relayed, std::ios::binary) << Relay(log, &kept); }
    const auto whole = Picks(log);
    EXPECT_EQ(Picks(relayed), whole) << log.filename();
    if (log == generated) {
      EXPECT_GT(whole.size(), 100u) << "the generated log asks for pictures";
      EXPECT_LT(kept, 20000u / 10) << "the relay keeps the .pxp reads, not the noise";
    } else {
      EXPECT_EQ(kept, 0u) << log.filename() << " names no .pxp file";
    }
  }
}

}  // namespace
