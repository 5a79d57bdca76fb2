// SPDX-License-Identifier: MIT
// The window's picture slot with a second thread writing requests, as the watcher does: every
// picture the timer loads is one whole path that was written, and writes that go on while
// the form is destroyed and after it is gone touch nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "main_window.h"
#include "scripted_system.h"

namespace {

TEST(PictureSlotThreads, TicksOnlyEverLoadWholePathsWhileAWriterRuns) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Application->Initialize();
  char dir[] = "/tmp/glimmerpane-slot-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(std::system((std::string("'") + MAKE_FIXTURES_PATH + "' " + dir).c_str()), 0);
  // Two requests of different lengths, so a torn copy could not pass for either.
  const std::string a = std::string(dir) + "/quadrants.bmp";
  std::string dots;
  for (int i = 0; i < 150; ++i) dots += "./";
  const std::string b = std::string(dir) + "/" + dots + "quadrants.ico";

  std::vector<std::string> errors;
  Application->OnException = [&](TObject*, const Exception& e) { errors.push_back(e.Message); };
  auto* form = new TForm1(Application);
  form->Timer1->Enabled = false;
  char* slot = form->PictureRequestSlot();

  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::thread writer([&] {
    for (long i = 0; !stop; ++i) {
      WritePictureRequest(slot, (i % 2 ? b : a).c_str());
      ++writes;
    }
  });

  while (writes == 0) std::this_thread::yield();
  for (int tick = 0; tick < 100000 && DebugMessages().size() < 200; ++tick) {
    try {
      form->Timer1Timer(form->Timer1);
    } catch (const Exception& e) {
      errors.push_back(e.Message);
    }
  }
  delete form;  // while the writer is still going
  while (writes < 1000) std::this_thread::yield();
  stop = true;
  writer.join();
  Application->OnException = nullptr;

  EXPECT_TRUE(errors.empty()) << errors.front();
  const auto& messages = DebugMessages();
  ASSERT_FALSE(messages.empty());
  for (std::size_t i = 1; i < messages.size(); i += 2)
    EXPECT_TRUE(messages[i] == a || messages[i] == b) << messages[i].size() << " bytes";
  std::system((std::string("rm -rf '") + dir + "'").c_str());
}

}  // namespace
