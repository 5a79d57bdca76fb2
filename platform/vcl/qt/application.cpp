// SPDX-License-Identifier: MIT
// The application object: the Qt application behind it, the message loop and the standard
// error box.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display_choice.h"
#include "peers.h"
#include "service_notify.h"

namespace {

// Qt keeps references to these for the life of the application. The program reads its own
// command line through the system layer, so Qt is given none of it to interpret.
int qtArgc = 1;
char qtArg0[] = "glimmerpane";
char* qtArgv[] = {qtArg0, nullptr};

QApplication* qtApplication = nullptr;

// Qt aborts the process when the X display cannot be reached; look first, and end with one
// plain line instead. In a Wayland session the window must still go to X (XWayland).
void RequireDisplay() {
  vclqt::DisplayChoice choice = vclqt::ChooseDisplayHere();
  if (!choice.run) {
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    std::exit(1);
  }
  if (choice.forceX) qputenv("QT_QPA_PLATFORM", "xcb");
}

// Placements are screen pixels: the window must stand at exactly the rectangle the command
// line names, and the layout figures and the line composed from them must be the pixels it
// stands at. Qt would otherwise work in its own scaled units wherever the session asks it to
// scale (a desktop on a dense screen sets some of these for every program it starts), and
// /left=100 would land at 200 under a factor of 2. Converting each figure by the device pixel
// ratio instead could not give every pixel under a fractional factor (1.5 has no logical unit
// for an odd pixel), so the scaling is switched off before Qt reads it: the global and
// per-screen factors and their rounding go, as do the automatic factors from the screen's
// density (Qt 5's name for them included). Text keeps its size in pixels too.
void NeutraliseQtScaling() {
  for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR_ROUNDING_POLICY",
                           "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_USE_PHYSICAL_DPI", "QT_DPI_ADJUSTMENT_POLICY",
                           "QT_DEVICE_PIXEL_RATIO"})
    qunsetenv(name);
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

TApplication theApplication;

}  // namespace

TApplication* Application = &theApplication;

TApplication::TApplication()
    : TComponent(nullptr),
      Title([this] { return title_; },
            [this](const String& v) {
              title_ = v;
              if (qtApplication) QApplication::setApplicationName(QString::fromStdString(v));
            }) {}

// The Qt application is ended by Run, never here: this object goes at static destruction,
// when Qt's own statics may already be gone.
TApplication::~TApplication() = default;

void TApplication::Initialize() {
  if (qtApplication) return;
  RequireDisplay();
  NeutraliseQtScaling();
  qtApplication = new QApplication(qtArgc, qtArgv);
  vclqt::ReleaseDisplayProbe();
  QApplication::setApplicationName(QString::fromStdString(title_));
}

void TApplication::Run() {
  if (!qtApplication) Initialize();
  if (MainForm) {
    vclqt::NotifyServiceManagerOf(MainForm->FormPeer());
    MainForm->Show();
  }
  QApplication::exec();
  // The forms go with the application, before the Qt application they live in.
  MainForm = nullptr;
  DestroyComponents();
  delete qtApplication;
  qtApplication = nullptr;
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::ShowException(const Exception* E) {
  // Plain text: the message may carry a file name, which must not be read as markup.
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_),
                  QString::fromStdString(ExceptionBoxText(E->Message)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  CopyErrorBoxToStandardError(title_, E->Message);
  box.exec();
}

void TApplication::HandleException(TObject* Sender, const Exception& E) {
  if (OnException)
    OnException(Sender, E);
  else
    ShowException(&E);
}
