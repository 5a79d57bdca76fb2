// SPDX-License-Identifier: MIT
// The program's whole life as the entry runs it: the message loop shows the main form and
// returns once it is closed, and the application then frees the form and what it owns.
// Apart from the other window tests because it ends the application.
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>

#include "main_window.h"
#include "scripted_system.h"

namespace {

TEST(ApplicationRun, ShowsTheMainFormAndReturnsWhenItIsClosed) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetRawCommandLine("glimmerpane");
  Application->Initialize();
  Application->Title = "glimmerpane";
  Application->CreateForm(&Form1);
  ASSERT_EQ(Application->MainForm, Form1);
  char* slot = Form1->PictureRequestSlot();

  bool shownWhenClosed = false;
  QTimer::singleShot(0, [&] {
    // Closed once it has painted, from inside the loop, as a user would.
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (FirstPaintPending) return;
      shownWhenClosed = Form1->Visible;
      poll->deleteLater();
      Form1->Close();
    });
    poll->start(10);
  });
  Application->Run();

  EXPECT_TRUE(shownWhenClosed);
  EXPECT_FALSE(WritePictureRequest(slot, "a.pxp.bmp")) << "the form outlived the application";
}

}  // namespace
