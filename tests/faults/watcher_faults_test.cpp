// SPDX-License-Identifier: MIT
// The real watcher thread feeding the real form: the form destroyed while a pass is writing,
// the process ending under a pass, and an hour of timer ticks with the log growing all along.
#include <atomic>
#include <thread>

#include "form_support.h"

namespace {

using fault_test::PxpAccess;

class WatcherFaults : public fault_test::FormOnRealLog {};

// The form goes while the watcher is in the middle of a long pass. The watcher holds only
// the field's address; the slot must drop every write from then on (AddressSanitizer sees a
// write into the freed form, ThreadSanitizer a race with its destruction).
TEST_F(WatcherFaults, TheFormClosedWhileAPassIsWritingIsNeverWrittenAgain) {
  StartWatcher();
  Picture("x");
  Picture("y");
  Picture("last");
  std::string burst;
  int serial = 1000;
  for (int i = 0; i < 30000; ++i) burst += PxpAccess(i % 2 ? "x" : "y", serial++);
  burst += PxpAccess("last", serial++);
  Append(burst);
  ASSERT_TRUE(fault_test::WaitTurning([&] { return Requested() != "probe.pxp.bmp"; }))
      << "the burst was never read";
  bool midPass = Requested() != "last.pxp.bmp";
  delete form;
  form = nullptr;
  // Let the pass run on (and finish, most likely) with the form gone.
  QElapsedTimer clock;
  clock.start();
  fault_test::WaitTurning([&] { return clock.elapsed() > 1500; });
  RecordProperty("closed_mid_pass", midPass ? "yes" : "no");
  EXPECT_TRUE(errors.empty());

  // Closing the window ends the program while the watcher may be in a pass: the process must
  // exit cleanly under it. Another burst, a moment for the watcher to wake to it, and the test
  // (and with it the process) ends mid-pass.
  Append(burst);
  QThread::msleep(100);
}

// The real watcher wakes the form after a pass that found a match: with the timer off, the
// last match of the pass is on show without a tick.
TEST_F(WatcherFaults, APassThatFindsAMatchShowsItsLastMatchWithoutATick) {
  StartWatcher();
  ASSERT_TRUE(fault_test::WaitTurning([&] { return std::string(form->ShownPicturePath()) == "probe.pxp.bmp"; }))
      << "the probe was never shown";
  Picture("first");
  Picture("second");
  Append(PxpAccess("first", 100) + PxpAccess("second", 101));
  ASSERT_TRUE(fault_test::WaitTurning([&] { return std::string(form->ShownPicturePath()) == "second.pxp.bmp"; }, 20000))
      << "still showing " << form->ShownPicturePath();
  EXPECT_TRUE(form->imgPicture->Visible);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// 3,600 ticks, an hour of the program's timer, each after the watcher has brought in the
// other picture: the window keeps alternating and the process does not grow.
TEST_F(WatcherFaults, AnHourOfTicksWithTheWatcherFedSteadilyDoesNotGrow) {
  // A small window: the hour is about ticks and growth, not about pixels. At the design size
  // every tick draws a million pixels, and under ThreadSanitizer, where each of them is an
  // instrumented access, the hour took over ten minutes on two cores. A picture leaked per
  // tick would still be 3,600 of them, far over the bound below.
  form->Width = 320;
  form->Height = 240;
  StartWatcher();
  // Two names for the same bitmap: each tick is a real load all the same.
  Picture("a");
  Picture("b");
  std::atomic<bool> stop{false};
  // Unrelated traffic alongside, as a busy machine's audit log has.
  std::thread noise([&] {
    for (int serial = 1000000; !stop; ++serial) {
      Append(audit_test::UserLogin(serial));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  constexpr int kTicks = 3600;
  constexpr int kWarmUp = 300;
  long warmKiB = 0;
  int changes = 0;
  int serial = 10;
  for (int tick = 0; tick < kTicks; ++tick) {
    std::string next = tick % 2 ? "b" : "a";
    // Taken before the access: the watcher's wake may load the request before the tick does.
    std::string before = form->ShownPicturePath();
    Append(PxpAccess(next, serial++));
    bool arrived = fault_test::WaitTurning([&] { return Requested() == next + ".pxp.bmp"; });
    if (!arrived) ADD_FAILURE() << "request " << tick << " never arrived";
    Tick();
    if (before != form->ShownPicturePath()) ++changes;
    if (tick == kWarmUp) warmKiB = fault_test::StatusKiB("VmRSS");
    if (!arrived) break;
  }
  stop = true;
  noise.join();
  long endKiB = fault_test::StatusKiB("VmRSS");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(changes, kTicks);
  ASSERT_GT(warmKiB, 0);
  EXPECT_LT(endKiB - warmKiB, 32 * 1024 + fault_test::SanitizerAllowanceKiB())
      << "from " << warmKiB << " KiB after warm-up to " << endKiB << " KiB";
  RecordProperty("rss_growth_kib", static_cast<int>(endKiB - warmKiB));
}

}  // namespace
