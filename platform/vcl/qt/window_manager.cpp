// SPDX-License-Identifier: MIT
// What a form's native window says to the X window manager and asks of it, so that it stands
// where the program puts it on every desktop: its window type, and its rectangle asked again
// where the manager took it on elsewhere; and the frame the manager names, heard as it comes.
//
// The type (EWMH _NET_WM_WINDOW_TYPE) is a list, most wanted first: NORMAL, then DIALOG.
// A tiling window manager tiles every ordinary window over the screen, whatever it asked for;
// each floats, at its own rectangle, a window that names a dialog's type:
//   - i3 (manage.c) floats a window whose type list holds DIALOG, UTILITY, TOOLBAR or SPLASH
//     anywhere, or that is transient, modal or of fixed size, and keeps a floating window at
//     the place its size hints give (Qt sets USPosition for a placed window);
//   - sway (desktop/xwayland.c, wants_floating) floats an XWayland window whose type list
//     holds DIALOG, UTILITY, TOOLBAR or SPLASH, or that is modal or of fixed size.
// Stacking window managers (metacity and mutter, KWin, openbox, xfwm4) take the FIRST type of
// the list that they know, as EWMH asks ("in order of preference"): NORMAL, so there the
// window is what it always was, an ordinary, framed or borderless, focusable window in the
// stacking order and in the manager's client list; it is never made override-redirect.
//
// The other conventions were ruled out: a fixed size (min == max in WM_NORMAL_HINTS) would
// keep the user from sizing the layout window; Qt's own Qt::Dialog and Qt::Tool make the
// window transient for Qt's hidden group leader (a group dialog, which managers may keep off
// their taskbars and above the group), and Qt::Tool also asks for save-under; DIALOG first
// would make stacking managers place and stack the window as a dialog.
//
// Qt writes the type itself each time the window's flags are set (at creation and when the
// border is taken away), so this is written after that, before every map: the managers read
// the type when they take a window on, which is at each map.
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

#include "peers.h"

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vclqt {

namespace {

// The X connection Qt's xcb platform opened, or null off X (the offscreen platform of tests).
Display* XDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

std::optional<QRect> XRectOf(Display* display, ::Window id) {
  XWindowAttributes attributes;
  ::Window child;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, id, &attributes) ||
      !XTranslateCoordinates(display, id, attributes.root, 0, 0, &x, &y, &child))
    return std::nullopt;
  return QRect(x, y, attributes.width, attributes.height);
}

bool XHas(Display* display, ::Window id, const QRect& rect) { return XRectOf(display, id) == rect; }

// Hears the manager name the window's frame (_NET_FRAME_EXTENTS, a property of the window).
// Qt takes note of the property itself, after the filters, and tells the window nothing.
class FrameExtentsWatcher : public QObject, public QAbstractNativeEventFilter {
 public:
  FrameExtentsWatcher(QWidget* window, Atom atom, std::function<void()> changed)
      : QObject(window), window_(window), atom_(atom), changed_(std::move(changed)) {
    qGuiApp->installNativeEventFilter(this);
  }
  ~FrameExtentsWatcher() override {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->atom != atom_ || notify->window != window_->internalWinId()) return false;
    // Once Qt has read the property too: the window asks Qt for its frame.
    QMetaObject::invokeMethod(this, [this] { changed_(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  QWidget* window_;
  Atom atom_;
  std::function<void()> changed_;
};

}  // namespace

void FollowFrameExtents(QWidget* window, std::function<void()> changed) {
  Display* display = XDisplay();
  if (!display || !window) return;
  // A child of the window: it goes with the window.
  new FrameExtentsWatcher(window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), std::move(changed));
}

void NameWindowTypeBeforeMap(QWidget* window) {
  Display* display = XDisplay();
  if (!display || !window) return;
  const auto id = static_cast<::Window>(window->winId());
  Atom types[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False),
                  XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False)};
  XChangeProperty(display, id, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(types), 2);
  XFlush(display);
}

void PlaceBeforeMap(QWidget* window, const QRect& rect) {
  Display* display = XDisplay();
  if (!display || !window) return;
  const auto id = static_cast<::Window>(window->winId());
  // Qt sends a hidden window's rectangle only together with its map.
  XMoveResizeWindow(display, id, rect.x(), rect.y(), static_cast<unsigned>(std::max(1, rect.width())),
                    static_cast<unsigned>(std::max(1, rect.height())));
  // A manager that carries the request out does so within milliseconds; one that drops the
  // requests of a window it does not manage (KWin) is not waited for long.
  for (int waited = 0; waited < 500; waited += 10) {
    XSync(display, False);
    if (XHas(display, id, rect)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool AskAgainWhereXDiffers(QWidget* window, const QRect& rect) {
  Display* display = XDisplay();
  if (!display || !window) return false;
  const auto id = static_cast<::Window>(window->winId());
  XSync(display, False);
  if (XHas(display, id, rect)) return false;
  XMoveResizeWindow(display, id, rect.x(), rect.y(), static_cast<unsigned>(std::max(1, rect.width())),
                    static_cast<unsigned>(std::max(1, rect.height())));
  XFlush(display);
  return true;
}

std::optional<QRect> WhereXHas(QWidget* window) {
  Display* display = XDisplay();
  if (!display || !window) return std::nullopt;
  XSync(display, False);
  return XRectOf(display, static_cast<::Window>(window->winId()));
}

void AskAgainAfterMap(QWidget* window, const QRect& rect) {
  Display* display = XDisplay();
  if (!display || !window) return;
  // The request goes to the manager whatever the X server holds; where both agree already, it
  // changes nothing.
  XMoveResizeWindow(display, static_cast<::Window>(window->winId()), rect.x(), rect.y(),
                    static_cast<unsigned>(std::max(1, rect.width())), static_cast<unsigned>(std::max(1, rect.height())));
  XFlush(display);
}

}  // namespace vclqt
