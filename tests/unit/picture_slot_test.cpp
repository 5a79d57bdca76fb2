// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "picture_slot.h"

namespace {

struct Slot {
  char requested[kPicturePathSize] = {};
  char shown[kPicturePathSize] = {};
};

TEST(PictureSlot, WritesOnlyWhileRegistered) {
  Slot slot;
  EXPECT_FALSE(WritePictureRequest(slot.requested, "a.bmp"));
  RegisterPictureDestination(slot.requested);
  EXPECT_TRUE(WritePictureRequest(slot.requested, "a.bmp"));
  EXPECT_STREQ(slot.requested, "a.bmp");
  UnregisterPictureDestination(slot.requested);
  EXPECT_FALSE(WritePictureRequest(slot.requested, "b.bmp"));
  EXPECT_STREQ(slot.requested, "a.bmp");
}

TEST(PictureSlot, PathThatDoesNotFitIsDroppedWhole) {
  Slot slot;
  RegisterPictureDestination(slot.requested);
  EXPECT_TRUE(WritePictureRequest(slot.requested, std::string(1023, 'x').c_str()));
  EXPECT_FALSE(WritePictureRequest(slot.requested, std::string(1024, 'y').c_str()));
  EXPECT_EQ(std::string(slot.requested), std::string(1023, 'x'));
  UnregisterPictureDestination(slot.requested);
}

TEST(PictureSlot, PendingOnlyWhenRequestDiffers) {
  Slot slot;
  char out[kPicturePathSize];
  EXPECT_FALSE(CopyPendingPictureRequest(slot.requested, slot.shown, out));
  RegisterPictureDestination(slot.requested);
  WritePictureRequest(slot.requested, "A.bmp");
  ASSERT_TRUE(CopyPendingPictureRequest(slot.requested, slot.shown, out));
  EXPECT_STREQ(out, "A.bmp");
  std::strcpy(slot.shown, out);
  EXPECT_FALSE(CopyPendingPictureRequest(slot.requested, slot.shown, out));
  WritePictureRequest(slot.requested, "a.bmp");  // case matters
  EXPECT_TRUE(CopyPendingPictureRequest(slot.requested, slot.shown, out));
  UnregisterPictureDestination(slot.requested);
}

// The wake hook runs only while its destination is registered; a destination registered
// without one is never woken.
TEST(PictureSlot, WakesOnlyWhileRegisteredAndOnlyWithAHook) {
  Slot slot, plain;
  int wakes = 0;
  EXPECT_FALSE(WakePictureDestination(slot.requested));
  RegisterPictureDestination(slot.requested, [&wakes] { ++wakes; });
  RegisterPictureDestination(plain.requested);
  EXPECT_TRUE(WakePictureDestination(slot.requested));
  EXPECT_FALSE(WakePictureDestination(plain.requested));
  EXPECT_EQ(wakes, 1);
  UnregisterPictureDestination(slot.requested);
  UnregisterPictureDestination(plain.requested);
  EXPECT_FALSE(WakePictureDestination(slot.requested));
  EXPECT_EQ(wakes, 1);
}

// Two writers of different lengths against a reader: every copy out must be one of the two
// whole paths, never a mix. Meaningful mostly under ThreadSanitizer.
TEST(PictureSlot, ReaderNeverSeesHalfAPath) {
  Slot slot;
  RegisterPictureDestination(slot.requested);
  const std::string shortPath = "s.bmp", longPath(900, 'L');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) WritePictureRequest(slot.requested, (i % 2 ? shortPath : longPath).c_str());
  });
  char out[kPicturePathSize];
  for (int i = 0; i < 20000; ++i) {
    if (CopyPendingPictureRequest(slot.requested, slot.shown, out)) {
      std::string got(out);
      ASSERT_TRUE(got == shortPath || got == longPath) << got.size();
    }
  }
  stop = true;
  writer.join();
  UnregisterPictureDestination(slot.requested);
}

}  // namespace
