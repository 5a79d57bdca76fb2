// SPDX-License-Identifier: MIT
// The picture the watcher found is gone by the time the window loads it.
#include "eventlog.h"
#include "form_support.h"

namespace {

using fault_test::PxpAccess;

class WindowFaults : public fault_test::FormOnRealLog {};

// The watcher's existence test passes, the file is deleted, then the timer loads it: one error
// box, and later ticks do not try again; the next different request shows normally.
TEST_F(WindowFaults, ABitmapDeletedAfterTheExistenceTestGivesOneErrorAndNoRetry) {
  Picture("gone");
  Picture("kept");
  HANDLE log = Open();
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(SeekToLastRecord(log), 0u);

  Append(PxpAccess("gone", 10));
  ASSERT_EQ(DumpNewRecords(log, {WritePictureRequest, form->PictureRequestSlot()}), 0u);
  ASSERT_EQ(Requested(), "gone.pxp.bmp");
  std::filesystem::remove(dir_ / "gone.pxp.bmp");
  for (int i = 0; i < 5; ++i) Tick();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("gone.pxp.bmp"), std::string::npos) << errors[0];
  EXPECT_STREQ(form->ShownPicturePath(), "gone.pxp.bmp");
  EXPECT_FALSE(form->imgPicture->Visible);

  Append(PxpAccess("kept", 11));
  ASSERT_EQ(DumpNewRecords(log, {WritePictureRequest, form->PictureRequestSlot()}), 0u);
  Tick();
  Tick();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_STREQ(form->ShownPicturePath(), "kept.pxp.bmp");
  EXPECT_TRUE(form->imgPicture->Visible);
}

}  // namespace
