// SPDX-License-Identifier: MIT
// The window's side of systemd's notification protocol, for the user unit
// (dist/glimmerpane.service: Type=notify, WatchdogSec=): READY=1 once the main window is
// mapped where the program put it, then WATCHDOG=1 for as long as the window's thread runs its
// event loop.
//
// It lives in the Qt engine, not in the program: which thread is the window's, and when the
// window is on the screen, are the engine's to know, and the Windows engine has no such
// manager. READY waits for the map, not for a paint: a window the X server never exposes (a
// locked screen without a compositor covers it) still stands on the screen, and a manager
// that waited for its paint would end it at its start timeout. It waits for the program's
// first paint, where the program decides the window's place (the form draws it where nobody
// sees it, before the window's one map), and then for the map that follows what that paint
// changed. The keep-alive is a timer of the GUI thread's own event loop, not a thread of its
// own: a window thread that blocks (a display connection that no longer answers, a read that
// never returns) stops the messages with it, so the manager ends and restarts the program.
// The messages go through libsystemd's sd_notify; without NOTIFY_SOCKET (started from a
// shell, by glimmerpane-session directly, or by another service manager) it sends nothing,
// and without WATCHDOG_USEC for this process no timer runs.
#include "service_notify.h"

#include <systemd/sd-daemon.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "peers.h"

namespace vclqt {
namespace {

class ServiceNotifier : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit ServiceNotifier(TFormPeer* form) : QObject(form->window), form_(form) {
    // The application's events, and the X server's: Qt may replace the window's native
    // window when its border goes, and its own exposes do not tell a map of the native window
    // from one that is already being taken back.
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
  }
  ~ServiceNotifier() override { Done(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != form_->window) return false;
    if (event->type() == QEvent::Hide) {
      mapped_ = false;  // mapped again only when the X server says so
    } else if (event->type() == QEvent::Paint) {
      painted_ = true;
      CheckSoon();
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || !form_->window) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto kind = event->response_type & 0x7f;
    const auto id = static_cast<xcb_window_t>(form_->window->internalWinId());  // 0 before it has one
    if (kind == XCB_MAP_NOTIFY && reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id) {
      mapped_ = true;
      CheckSoon();
    } else if (kind == XCB_UNMAP_NOTIFY && reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == id) {
      mapped_ = false;
    }
    return false;
  }

 private:
  // After the event has been handled: the program's changes at its first paint are queued by
  // then.
  void CheckSoon() {
    if (!ready_) QTimer::singleShot(0, this, [this] { ReadyWhenMapped(); });
  }

  void ReadyWhenMapped() {
    QWidget* window = form_->window;
    if (ready_ || !window || !painted_ || !mapped_ || !form_->Settled() || !window->isVisible()) return;
    ready_ = true;
    Done();
    sd_notify(0, "READY=1");
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
    sd_notify(0, "WATCHDOG=1");
    auto* clock = new QTimer(this);
    clock->setInterval(static_cast<int>(std::clamp<uint64_t>(usec / 2000, 1, 3600 * 1000)));
    QObject::connect(clock, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    clock->start();
  }

  void Done() {
    if (!qApp) return;
    qApp->removeEventFilter(this);
    qApp->removeNativeEventFilter(this);
  }

  TFormPeer* form_;
  bool painted_ = false;
  bool mapped_ = false;
  bool ready_ = false;
};

}  // namespace

void NotifyServiceManagerOf(TFormPeer* mainForm) {
  if (mainForm && mainForm->window) new ServiceNotifier(mainForm);  // the window owns it
}

}  // namespace vclqt
