# SPDX-License-Identifier: MIT
"""The X server's own word on its screen saver (MIT-SCREEN-SAVER's QueryInfo, through libXss):
"on" while the screen is blanked, "off" while it shows, "disabled" when no timeout is set."""

import ctypes
import ctypes.util

_STATES = {0: "off", 1: "on", 2: "cycle", 3: "disabled"}


class _Info(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]


def saver_state(display_name):
    """The saver's state on `display_name`, or None when the display cannot be asked."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xss = ctypes.CDLL(ctypes.util.find_library("Xss") or "libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Info)]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        return None
    try:
        info = _Info()
        if not xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), ctypes.byref(info)):
            return None
        return _STATES.get(info.state, str(info.state))
    finally:
        x11.XCloseDisplay(display)
