// SPDX-License-Identifier: MIT
// The window's side of systemd's notification protocol, for the user unit
// (dist/glimmerpane.service: Type=notify, WatchdogSec=): READY=1 once the main window is on
// the screen, then WATCHDOG=1 for as long as the window's thread runs its event loop.
//
// It lives in the Qt engine, not in the program: which thread is the window's, and when the
// window is on the screen, are the engine's to know, and the Windows engine has no such
// manager. The keep-alive is a timer of the GUI thread's own event loop, not a thread of its
// own: a window thread that blocks (a display connection that no longer answers, a read that
// never returns) stops the messages with it, so the manager ends and restarts the program.
// The messages go through libsystemd's sd_notify; without NOTIFY_SOCKET (started from a
// shell, by glimmerpane-session directly, or by another service manager) it sends nothing,
// and without WATCHDOG_USEC for this process no timer runs.
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>

namespace vclqt {
namespace {

class ServiceNotifier : public QObject {
 public:
  explicit ServiceNotifier(QWidget* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      // After this first paint has been handled: the program's own first paint (the picture
      // loaded, the window made borderless) is over by then.
      QTimer::singleShot(0, this, [this] { Ready(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Ready() {
    sd_notify(0, "READY=1");
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
    sd_notify(0, "WATCHDOG=1");
    auto* clock = new QTimer(this);
    clock->setInterval(static_cast<int>(std::clamp<uint64_t>(usec / 2000, 1, 3600 * 1000)));
    QObject::connect(clock, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    clock->start();
  }

  bool painted_ = false;
};

}  // namespace

void NotifyServiceManagerOf(QWidget* mainWindow) {
  if (mainWindow) new ServiceNotifier(mainWindow);  // the window owns it
}

}  // namespace vclqt
