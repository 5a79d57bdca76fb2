# SPDX-License-Identifier: MIT
"""The placement line the layout window offers, read as the person reads it: "Calculate"
clicked, the edit box's text copied whole with the keyboard, the clipboard read back. Its
figures are where the window believes it stands."""

import re

from xdisplay import wait_for

READ_CLIPBOARD_ENV = "GLIMMERPANE_READ_CLIPBOARD"

# Where the form's controls stand in its client area: "Calculate" (left 248, top 32) and the
# edit box (left 16, top 112).
CALCULATE = ("280", "44")
EDIT_BOX = ("100", "126")


def copied_line(display, window, reader, wanted=lambda line: "/left=" in line, timeout=60):
    """The edit box's line after "Calculate", once `wanted(line)` holds; the last line read
    (or "") when it never did."""
    display.tool("xdotool", "mousemove", "--window", str(window), *CALCULATE, "click", "1")
    display.tool("xdotool", "mousemove", "--window", str(window), *EDIT_BOX, "click", "1")
    line = ""

    def copied():
        nonlocal line
        display.tool("xdotool", "key", "--window", str(window), "ctrl+a", "ctrl+c")
        line = display.tool(reader).strip()
        return wanted(line)
    wait_for(copied, timeout=timeout, interval=1)
    return line


def figures(line):
    """(left, top, width, height) of a placement line, or None."""
    found = re.search(r"/left=(-?\d+) /top=(-?\d+) /width=(-?\d+) /height=(-?\d+)", line)
    return tuple(int(v) for v in found.groups()) if found else None
