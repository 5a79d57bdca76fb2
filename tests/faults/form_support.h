// SPDX-License-Identifier: MIT
// The real form on Qt's offscreen platform over the real system layer, in a folder that holds
// an audit log and real pictures named as the watcher asks for them.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "main_window.h"

namespace fault_test {

// Waits for `done`, keeping the message loop turning; false after the deadline.
inline bool WaitTurning(const std::function<bool()>& done, int milliseconds = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    Application->ProcessMessages();
    QThread::msleep(2);
  }
  return true;
}

class FormOnRealLog : public LogInFolder {
 protected:
  void SetUp() override {
    LogInFolder::SetUp();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    std::string command = std::string("'") + MAKE_FIXTURES_PATH + "' '" + dir_.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FirstPaintPending = true;
    FirstShowPending = true;
    Application->OnException = [this](TObject*, const Exception& e) { errors.push_back(e.Message); };
    // The watcher can only start on a log with a record in it.
    Write(audit_test::UserLogin(1));
    form = new TForm1(Application);
    form->Timer1->Enabled = false;  // ticks are driven by hand
  }
  void TearDown() override {
    delete form;
    Application->OnException = nullptr;
    LogInFolder::TearDown();
  }

  // A real picture the watcher will ask for by `name`.pxp.
  void Picture(const std::string& name, const char* fixture = "quadrants.bmp") {
    std::filesystem::copy_file(dir_ / fixture, dir_ / (name + ".pxp.bmp"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // One timer tick, with an escaping error handed on as the message loop does.
  void Tick() {
    try {
      form->Timer1Timer(form->Timer1);
    } catch (const Exception& e) {
      Application->HandleException(form->Timer1, e);
    }
    Application->ProcessMessages();
  }

  std::string Requested() {
    char out[kPicturePathSize] = {};
    return CopyPendingPictureRequest(form->PictureRequestSlot(), "", out) ? out : "";
  }

  // Shows the form, which starts the real watcher thread, and waits until it follows the log:
  // accesses are written until one of them comes through as a request.
  void StartWatcher() {
    Picture("probe");
    form->Show();
    int serial = 2;
    ASSERT_TRUE(WaitTurning([&] {
      if (Requested() == "probe.pxp.bmp") return true;
      Append(PxpAccess("probe", serial++));
      for (int i = 0; i < 50 && Requested() != "probe.pxp.bmp"; ++i) {
        Application->ProcessMessages();
        QThread::msleep(2);
      }
      return Requested() == "probe.pxp.bmp";
    })) << "the watcher never followed the log";
  }

  TForm1* form = nullptr;
  std::vector<std::string> errors;
};

}  // namespace fault_test
