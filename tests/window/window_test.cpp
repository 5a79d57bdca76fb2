// SPDX-License-Identifier: MIT
#include <algorithm>
// TForm1 in-process on Qt's offscreen platform: layout mode, display mode, and the picture
// slot driven through Timer1Timer directly (no waiting for the real timer).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "eventlog.h"
#include "main_window.h"
#include "scripted_system.h"

namespace {

std::string fixtureDir;

bool WaitFor(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    Application->ProcessMessages();
    QThread::msleep(5);
  }
  return true;
}

// Lets queued work (changes deferred past a paint) run.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    Application->ProcessMessages();
    QThread::msleep(5);
  }
}

QWidget* VisibleWindow(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    Application->Title = "glimmerpane";
    char pattern[] = "/tmp/glimmerpane-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fixtureDir = pattern;
    std::string command = std::string("'") + MAKE_FIXTURES_PATH + "' '" + fixtureDir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + fixtureDir + "'").c_str());
  }

  void SetUp() override {
    FirstPaintPending = true;
    FirstShowPending = true;
    DebugMessages().clear();
    ThreadStarts().clear();
    ExecutionStateRequests().clear();
    errors.clear();
    Application->OnException = [this](TObject*, const Exception& e) { errors.push_back(e.Message); };
  }
  void TearDown() override {
    delete form;
    Application->OnException = nullptr;
  }

  // Creates the form on the given raw command line, shows it and waits for its first paint.
  void Start(const std::string& commandLine) {
    SetRawCommandLine(commandLine);
    form = new TForm1(Application);
    form->Timer1->Enabled = false;  // ticks are driven by hand
    form->Show();
    ASSERT_TRUE(WaitFor([] { return !FirstPaintPending; })) << "the form was never painted";
    Settle();
    // What start-up wrote is kept apart, so that each test sees only what its own steps write.
    startupMessages = std::move(DebugMessages());
    DebugMessages().clear();
  }

  // One timer tick, with an escaping error handed on as the message loop does.
  void Tick() {
    try {
      form->Timer1Timer(form->Timer1);
    } catch (const Exception& e) {
      Application->HandleException(form->Timer1, e);
    }
    Settle();
  }

  std::vector<std::string> Labels() const {
    return {form->lblLeft->Caption.Get(), form->lblTop->Caption.Get(),
            form->lblWidth->Caption.Get(), form->lblHeight->Caption.Get()};
  }

  QWidget* Window() const { return VisibleWindow("Form1"); }

  TForm1* form = nullptr;
  std::vector<std::string> errors;
  std::vector<std::string> startupMessages;
};

// --- Layout mode ----------------------------------------------------------------------------

TEST_F(WindowTest, LayoutModeShowsItsOwnPlacementRightAfterStart) {
  Start("glimmerpane");
  EXPECT_EQ(Labels(), (std::vector<std::string>{"378", "265", "783", "1280"}));
  EXPECT_EQ(form->edCommandLine->Text.Get(),
            "glimmerpane /left=378 /top=265 /width=783 /height=1280 /picture={pathtofile}");
  EXPECT_EQ(form->BorderStyle.Get(), bsSizeable);
  for (TControl* c : std::vector<TControl*>{form->lblLeft, form->lblTop, form->lblWidth,
                                            form->lblHeight, form->edCommandLine, form->btnCalculate})
    EXPECT_TRUE(c->Visible) << c->Name;
  EXPECT_FALSE(form->imgPicture->Visible);

  // The real window stands where the properties say, frame included.
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameGeometry(), QRect(378, 265, 783, 1280));
  EXPECT_NE(w->geometry(), w->frameGeometry()) << "the offscreen platform gives windows a frame";
}

// The watcher starts with the first show, once for the life of the process, and is given the
// slot it writes requests to.
TEST_F(WindowTest, TheFirstShowStartsTheWatcherOnceWithThePictureSlot) {
  Start("glimmerpane");
  ASSERT_EQ(ThreadStarts().size(), 1u);
  EXPECT_EQ(ThreadStarts()[0].routine, (&WatcherThreadProc<WritePictureRequest, WakePictureDestination>));
  EXPECT_EQ(ThreadStarts()[0].parameter, form->PictureRequestSlot());
  EXPECT_NE(std::find(startupMessages.begin(), startupMessages.end(), "Thread creating"),
            startupMessages.end());

  form->Hide();
  Settle();
  form->Show();
  Settle();
  EXPECT_EQ(ThreadStarts().size(), 1u);
}

TEST_F(WindowTest, MovingChangesNothingShownUntilCalculateIsClicked) {
  struct Case {
    int left, top;
    const char* expectedCommandLine;
  };
  const Case cases[] = {
      {500, 300, "glimmerpane /left=500 /top=300 /width=783 /height=1280 /picture={pathtofile}"},
      // Partly off the left edge of the screen.
      {-40, 12, "glimmerpane /left=-40 /top=12 /width=783 /height=1280 /picture={pathtofile}"},
  };
  Start("glimmerpane");
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  for (const Case& c : cases) {
    w->move(c.left, c.top);  // as the user drags it: the frame's top-left corner
    ASSERT_TRUE(WaitFor([&] { return form->Left == c.left && form->Top == c.top; }));
    EXPECT_NE(form->edCommandLine->Text.Get(), c.expectedCommandLine) << "a move alone updated";

    qobject_cast<QPushButton*>(w->findChild<QPushButton*>())->click();
    EXPECT_EQ(Labels(), (std::vector<std::string>{std::to_string(c.left), std::to_string(c.top),
                                                  "783", "1280"}));
    EXPECT_EQ(form->edCommandLine->Text.Get(), c.expectedCommandLine);
  }
}

TEST_F(WindowTest, SizingByTheUserUpdatesTheFiguresAtOnce) {
  Start("glimmerpane");
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  QRect frame = w->frameGeometry();
  QRect client = w->geometry();
  w->resize(client.width() - 100, client.height() - 200);
  ASSERT_TRUE(WaitFor([&] { return form->Width == frame.width() - 100; }));
  EXPECT_EQ(Labels(), (std::vector<std::string>{"378", "265", std::to_string(frame.width() - 100),
                                                std::to_string(frame.height() - 200)}));
}

// --- Display mode -----------------------------------------------------------------------------

TEST_F(WindowTest, PictureWithoutGeometryGivesAnEmptyBorderlessWindowAtTheDesignedPlace) {
  Start("glimmerpane /picture=C:\\p\\a.bmp");
  for (TControl* c : std::vector<TControl*>{form->lblLeft, form->lblTop, form->lblWidth,
                                            form->lblHeight, form->edCommandLine, form->btnCalculate})
    EXPECT_FALSE(c->Visible) << c->Name;
  EXPECT_EQ(form->BorderStyle.Get(), bsNone);
  EXPECT_FALSE(form->imgPicture->Visible);
  EXPECT_EQ(form->imgPicture->Picture->Empty(), true);
  EXPECT_TRUE(errors.empty());

  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w->frameGeometry(), QRect(378, 265, 783, 1280));
  EXPECT_EQ(w->geometry(), w->frameGeometry()) << "no frame left";
  for (QObject* child : w->children())
    if (auto* label = qobject_cast<QLabel*>(child)) {
      EXPECT_FALSE(label->isVisible());
    }
}

TEST_F(WindowTest, DisplayModeAloneAsksToKeepTheDisplayOnUnlessTheSettingLetsItBlank) {
  const std::vector<EXECUTION_STATE> keepOn{ES_CONTINUOUS | ES_DISPLAY_REQUIRED};
  const struct {
    const char* commandLine;
    const char* setting;
    std::vector<EXECUTION_STATE> asked;
  } cases[] = {
      {"glimmerpane", nullptr, {}},
      {"glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=/nonexistent/a.bmp", nullptr, keepOn},
      {"glimmerpane /picture=C:\\p\\a.bmp", nullptr, keepOn},
      {"glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=/nonexistent/a.bmp", "allow", {}},
      {"glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=/nonexistent/a.bmp", "no", keepOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + " with GLIMMERPANE_SCREEN_BLANKING=" + (c.setting ? c.setting : "(unset)"));
    if (c.setting)
      setenv("GLIMMERPANE_SCREEN_BLANKING", c.setting, 1);
    else
      unsetenv("GLIMMERPANE_SCREEN_BLANKING");
    FirstPaintPending = true;
    ExecutionStateRequests().clear();
    Start(c.commandLine);
    form->Repaint();
    Settle();
    EXPECT_EQ(ExecutionStateRequests(), c.asked);
    delete form;
    form = nullptr;
  }
  unsetenv("GLIMMERPANE_SCREEN_BLANKING");
}

TEST_F(WindowTest, AKeyLeftOutKeepsTheCurrentValue) {
  Start("glimmerpane /left=10 /width=300 /picture=/nonexistent/a.bmp");
  EXPECT_EQ(form->Left.Get(), 10);
  EXPECT_EQ(form->Top.Get(), 265);
  EXPECT_EQ(form->Width.Get(), 300);
  EXPECT_EQ(form->Height.Get(), 1280);
  // The size change ran FormResize, which read the new placement.
  EXPECT_EQ(Labels(), (std::vector<std::string>{"10", "265", "300", "1280"}));
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameGeometry(), QRect(10, 265, 300, 1280));
}

TEST_F(WindowTest, AMissingFileGivesAPlacedEmptyWindowAndNoMessage) {
  Start("glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=/nonexistent/a.bmp");
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(form->imgPicture->Visible);
  EXPECT_STREQ(form->ShownPicturePath(), "/nonexistent/a.bmp");
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameGeometry(), QRect(40, 30, 200, 100));
  Tick();  // the slot is settled on that path: nothing is tried again
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(DebugMessages().empty());
}

TEST_F(WindowTest, APathTooLongForTheSlotIsRefusedQuietly) {
  std::string path = fixtureDir + "/" + std::string(1100, 'x') + ".bmp";
  Start("glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=" + path);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(form->imgPicture->Visible);
  EXPECT_STREQ(form->ShownPicturePath(), "");
  EXPECT_EQ(form->Width.Get(), 200);
}

// Every picture kind, in any case of its extension, is stretched over exactly the window.
TEST_F(WindowTest, EachPictureKindIsStretchedOverTheWholeWindow) {
  const char* kinds[] = {"bmp", "ico", "emf", "wmf", "BMP", "Wmf"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    std::string lower = kind;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    std::string path = fixtureDir + "/Quadrants-" + kind + "." + kind;
    std::system(("cp '" + fixtureDir + "/quadrants." + lower + "' '" + path + "'").c_str());

    FirstPaintPending = true;
    delete form;
    form = nullptr;
    Start("glimmerpane /left=30 /top=20 /width=301 /height=203 /picture=" + path);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(form->imgPicture->Visible);
    EXPECT_EQ(form->imgPicture->Left.Get(), 0);
    EXPECT_EQ(form->imgPicture->Top.Get(), 0);
    EXPECT_EQ(form->imgPicture->Width.Get(), 301);
    EXPECT_EQ(form->imgPicture->Height.Get(), 203);

    QWidget* w = Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->frameGeometry(), QRect(30, 20, 301, 203));
    QImage shot = w->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(301, 203));
    struct Corner {
      int x, y;
      QColor colour;
    };
    const Corner corners[] = {{1, 1, Qt::red},
                              {299, 1, QColor(0, 255, 0)},
                              {1, 201, Qt::blue},
                              {299, 201, Qt::yellow}};
    for (const Corner& c : corners)
      EXPECT_EQ(shot.pixelColor(c.x, c.y).name(), c.colour.name()) << "at " << c.x << "," << c.y;
  }
}

TEST_F(WindowTest, AnUnknownExtensionRaisesOneErrorAndLeavesTheWindowEmpty) {
  std::string path = fixtureDir + "/quadrants.png";
  Start("glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=" + path);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Unknown picture file extension (.png)");
  EXPECT_EQ(form->BorderStyle.Get(), bsNone);
  EXPECT_FALSE(form->imgPicture->Visible);
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameGeometry(), QRect(40, 30, 200, 100));

  // Repainting, hiding and showing again never repeat display mode.
  form->Repaint();
  w->hide();
  w->show();
  Settle();
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowTest, InvalidContentRaisesAnErrorNamingTheFile) {
  const char* kinds[] = {"bmp", "ico", "emf", "wmf"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    std::string path = fixtureDir + "/garbage." + kind;
    std::system(("printf 'not a picture at all, not even close' > '" + path + "'").c_str());
    Start("glimmerpane");
    errors.clear();
    WritePictureRequest(form->PictureRequestSlot(), path.c_str());
    Tick();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
    delete form;
    form = nullptr;
  }
}

// Placements are screen pixels: whatever scaling the session asks of Qt (the suite runs a
// second time under such a session), one unit of the form is one pixel of the screen, so the
// figures the labels show and the line composed from them are the window's own pixels.
TEST_F(WindowTest, OneUnitOfTheFormIsOnePixelOfTheScreen) {
  Start("glimmerpane");
  QWidget* w = Window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->windowHandle(), nullptr);
  EXPECT_EQ(w->devicePixelRatioF(), 1.0);
  EXPECT_EQ(w->windowHandle()->devicePixelRatio(), 1.0);
  EXPECT_EQ(w->screen()->devicePixelRatio(), 1.0);
}

// --- Picture slot and switching -----------------------------------------------------------------

TEST_F(WindowTest, TicksFollowTheSlotAndLoadEachNewRequestOnce) {
  std::string a = fixtureDir + "/quadrants.bmp";
  std::string b = fixtureDir + "/quadrants.wmf";
  Start("glimmerpane");
  char* slot = form->PictureRequestSlot();

  Tick();  // empty slot: nothing
  EXPECT_TRUE(DebugMessages().empty());

  // A, the same A again, B, then A: shows A, B, A.
  const std::string steps[] = {a, a, b, a};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_TRUE(WritePictureRequest(slot, steps[i].c_str()));
    Tick();
    if (i != 1) {
      expected.push_back("ChangePicture Running");
      expected.push_back(steps[i]);
    }
    EXPECT_EQ(DebugMessages(), expected) << "after step " << i;
    EXPECT_EQ(form->ShownPicturePath(), steps[i]);
  }
  EXPECT_TRUE(errors.empty());

  // In layout mode the picture covers the form; the layout controls stay as they were.
  EXPECT_TRUE(form->imgPicture->Visible);
  EXPECT_EQ(form->imgPicture->Width.Get(), 783);
  EXPECT_EQ(form->imgPicture->Height.Get(), 1280);
  EXPECT_TRUE(form->btnCalculate->Visible);
  EXPECT_EQ(form->btnCalculate->Left.Get(), 248);
}

TEST_F(WindowTest, OnlyTheLastRequestBeforeATickIsShown) {
  std::string a = fixtureDir + "/quadrants.bmp";
  std::string b = fixtureDir + "/quadrants.ico";
  Start("glimmerpane");
  WritePictureRequest(form->PictureRequestSlot(), a.c_str());
  WritePictureRequest(form->PictureRequestSlot(), b.c_str());
  Tick();
  EXPECT_EQ(DebugMessages(), (std::vector<std::string>{"ChangePicture Running", b}));
}

TEST_F(WindowTest, AFailedLoadIsReportedOnceAndTheNextRequestStillShows) {
  std::string missing = fixtureDir + "/missing.bmp";
  std::string good = fixtureDir + "/quadrants.emf";
  Start("glimmerpane");
  WritePictureRequest(form->PictureRequestSlot(), missing.c_str());
  Tick();
  Tick();
  Tick();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
  EXPECT_FALSE(form->imgPicture->Visible);

  WritePictureRequest(form->PictureRequestSlot(), good.c_str());
  Tick();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(form->imgPicture->Visible);
  EXPECT_EQ(DebugMessages().back(), good);
}

// A start picture cut short, or not a file at all (a FIFO would have held the first paint
// for good), is an error box and an empty window, never a picture; the window then switches
// as ever, and a request for the same path is not tried again.
TEST_F(WindowTest, AStartPictureCutShortOrNotAFileGivesOneErrorAndTheWindowSwitchesOn) {
  std::string cut = fixtureDir + "/start-cut.bmp";
  std::filesystem::copy_file(fixtureDir + "/quadrants.bmp", cut,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);
  std::string fifo = fixtureDir + "/start-fifo.bmp";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string good = fixtureDir + "/quadrants.wmf";
  for (const std::string& start : {cut, fifo}) {
    SCOPED_TRACE(start);
    delete form;
    form = nullptr;
    FirstPaintPending = true;
    errors.clear();
    Start("glimmerpane /left=40 /top=30 /width=200 /height=100 /picture=" + start);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(start), std::string::npos) << errors[0];
    EXPECT_FALSE(form->imgPicture->Visible);
    EXPECT_TRUE(form->imgPicture->Picture->Empty());

    WritePictureRequest(form->PictureRequestSlot(), start.c_str());
    Tick();
    EXPECT_EQ(errors.size(), 1u) << "the same path was tried again";
    WritePictureRequest(form->PictureRequestSlot(), good.c_str());
    Tick();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(form->imgPicture->Visible);
    EXPECT_STREQ(form->ShownPicturePath(), good.c_str());
  }
}

// The same through the real timer: the layer hands the error to the application object.
TEST_F(WindowTest, TheRunningTimerReportsAFailedLoadOnce) {
  std::string missing = fixtureDir + "/missing.ico";
  Start("glimmerpane");
  WritePictureRequest(form->PictureRequestSlot(), missing.c_str());
  form->Timer1->Interval = 10;
  form->Timer1->Enabled = true;
  ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }));
  QElapsedTimer clock;
  clock.start();
  WaitFor([&] { return clock.elapsed() > 200; });  // some twenty more ticks
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowTest, TheSlotTakesNoWritesOnceTheFormIsGone) {
  Start("glimmerpane");
  char* slot = form->PictureRequestSlot();
  EXPECT_TRUE(WritePictureRequest(slot, "a.pxp.bmp"));
  delete form;
  form = nullptr;
  EXPECT_FALSE(WritePictureRequest(slot, "b.pxp.bmp"));
}

// A wake from another thread (the watcher's, once a pass has written) runs the timer's own
// handler on the GUI thread through the message loop, with the timer off: the request is
// shown at once, and a failed path is still not retried.
TEST_F(WindowTest, AWakeFromAnotherThreadShowsTheRequestWithoutATick) {
  std::string a = fixtureDir + "/quadrants.bmp";
  std::string missing = fixtureDir + "/missing.bmp";
  Start("glimmerpane");
  char* slot = form->PictureRequestSlot();
  auto wakeFromAnotherThread = [slot](const std::string& path) {
    std::thread([slot, path] {
      WritePictureRequest(slot, path.c_str());
      WakePictureDestination(slot);
    }).join();
  };

  wakeFromAnotherThread(a);
  ASSERT_TRUE(WaitFor([&] { return form->ShownPicturePath() == a; }));
  EXPECT_TRUE(form->imgPicture->Visible);
  EXPECT_EQ(DebugMessages(), (std::vector<std::string>{"ChangePicture Running", a}));

  wakeFromAnotherThread(missing);
  ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }));
  wakeFromAnotherThread(missing);  // the same request again: nothing is tried
  Settle();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_STREQ(form->ShownPicturePath(), missing.c_str());
}

// Wake runs OnWake on the GUI thread; a wake still queued when the form goes is dropped with
// it, and once the form is gone the slot runs no wake at all.
TEST_F(WindowTest, AWakeQueuedWhenTheFormGoesIsDroppedAndNoneFollows) {
  Start("glimmerpane");
  int woken = 0;
  std::thread::id wokenOn;
  form->OnWake = [&](TObject*) {
    ++woken;
    wokenOn = std::this_thread::get_id();
  };
  std::thread([this] { form->Wake(); }).join();
  ASSERT_TRUE(WaitFor([&] { return woken == 1; }));
  EXPECT_EQ(wokenOn, std::this_thread::get_id());

  char* slot = form->PictureRequestSlot();
  EXPECT_TRUE(WakePictureDestination(slot));
  std::thread([this] { form->Wake(); }).join();
  delete form;
  form = nullptr;
  EXPECT_FALSE(WakePictureDestination(slot));
  Settle();
  EXPECT_EQ(woken, 1);
}

// --- The standard error box -----------------------------------------------------------------------

TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Unknown picture file extension (.png)", "Unknown picture file extension (.png)"},
      {"Cannot open file \"a.bmp\"", "Cannot open file \"a.bmp\""},
      {"No such file", "No such file."},
      {"Done.", "Done."},
      {"Ends in a slash/", "Ends in a slash/."},
      {"Version 2", "Version 2."},
      {"Really!", "Really!"},
      {"Comma,", "Comma,"},
      {"Dash-", "Dash-"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ExceptionBoxText(message), text) << message;
}

TEST_F(WindowTest, TheErrorBoxIsAModalStopBoxWithOkCaptionedWithTheTitle) {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    modal = box->isModal();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(20);
  Exception e("Cannot open file \"/x/<b>a</b>.bmp\". No such file or directory");
  Application->ShowException(&e);  // returns once the box is closed
  EXPECT_EQ(title.toStdString(), "glimmerpane");
  EXPECT_EQ(text.toStdString(), "Cannot open file \"/x/<b>a</b>.bmp\". No such file or directory.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(modal);
}

}  // namespace
