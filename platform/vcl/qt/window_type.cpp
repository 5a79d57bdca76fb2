// SPDX-License-Identifier: MIT
// The window type a form's native window names to the window manager (EWMH
// _NET_WM_WINDOW_TYPE): a list, most wanted first, of NORMAL then DIALOG.
//
// Why this list. A form stands where the program (or, in layout mode, the user) puts it, but
// a tiling window manager tiles every ordinary window over the screen, whatever it asked for.
// Each of them floats, at its own rectangle, a window that names one of the types a dialog or
// tool window has:
//   - i3 (manage.c) floats a window whose _NET_WM_WINDOW_TYPE holds DIALOG, UTILITY, TOOLBAR
//     or SPLASH anywhere in the list, or that is transient, modal or of fixed size; a floating
//     window keeps the position its size hints give (Qt sets USPosition for a placed window);
//   - sway (desktop/xwayland.c, wants_floating) floats an XWayland window whose type list
//     holds DIALOG, UTILITY, TOOLBAR or SPLASH, or that is modal or of fixed size.
// Stacking window managers (mutter and metacity, KWin, openbox, xfwm4) take the FIRST type of
// the list that they know, as EWMH asks ("in order of preference"): NORMAL, so there the
// window is exactly what it was, an ordinary, framed or borderless, focusable window in the
// stacking order and on the taskbar; it is never made override-redirect.
//
// The other conventions were ruled out: a fixed size (min == max in WM_NORMAL_HINTS) would
// keep the user from sizing the layout window; Qt's own Qt::Dialog and Qt::Tool make the
// window transient for Qt's hidden group leader (which takes it off taskbars) and Qt::Tool
// makes it save-under and, on some managers, unfocused; DIALOG first would make stacking
// managers place and stack it as a dialog.
//
// Qt writes the type itself each time the window's flags are set (at creation and when the
// border is taken away), so this is written after that, before every map: the managers read
// the type when they take a window on, which is at each map.
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <thread>
#include <QWidget>

#include "peers.h"

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vclqt {

void NameWindowTypeBeforeMap(QWidget* window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display || !window) return;  // not on X (the offscreen platform of the tests)
  const auto id = static_cast<::Window>(window->winId());
  Atom types[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False),
                  XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False)};
  XChangeProperty(display, id, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(types), 2);
  XFlush(display);
}

namespace {

bool XHas(Display* display, ::Window id, const QRect& rect) {
  XWindowAttributes attributes;
  ::Window child;
  int x = 0, y = 0;
  return XGetWindowAttributes(display, id, &attributes) &&
         XTranslateCoordinates(display, id, attributes.root, 0, 0, &x, &y, &child) &&
         QRect(x, y, attributes.width, attributes.height) == rect;
}

}  // namespace

void WaitUntilXHas(QWidget* window, const QRect& rect) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display || !window) return;
  const auto id = static_cast<::Window>(window->winId());
  // A manager that redirects the request answers within a few milliseconds; one that drops
  // requests of a window it does not manage (KWin) is not waited for long.
  for (int waited = 0; waited < 500; waited += 10) {
    XSync(display, False);
    if (XHas(display, id, rect)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool AskAgainWhereXDiffers(QWidget* window, const QRect& rect) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display || !window) return false;
  const auto id = static_cast<::Window>(window->winId());
  XWindowAttributes attributes;
  ::Window child;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, id, &attributes) ||
      !XTranslateCoordinates(display, id, attributes.root, 0, 0, &x, &y, &child))
    return false;
  if (QRect(x, y, attributes.width, attributes.height) == rect) return false;
  XMoveResizeWindow(display, id, rect.x(), rect.y(), static_cast<unsigned>(std::max(1, rect.width())),
                    static_cast<unsigned>(std::max(1, rect.height())));
  XFlush(display);
  return true;
}

}  // namespace vclqt
