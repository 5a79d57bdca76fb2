#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layers point one way: each of the program's folders includes headers of its own or of
the folders the top CMakeLists.txt adds before it, never of one added after it. A header only
a later folder holds is an arrow pointing up, and a concept two layers need then belongs below
both."""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layers():
    """The program's folders in the order the top CMakeLists.txt adds them."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        text = cmake.read()
    # Up to the first folder that is no part of the program (install rules, fuzz, bench, tests).
    names = re.findall(r"^add_subdirectory\((\w+)\)", text, re.M)
    return names[:names.index("dist")]


def files_of(folder):
    for top, _, names in os.walk(os.path.join(ROOT, folder)):
        for name in names:
            if name.endswith(SOURCES):
                yield os.path.join(top, name)


class Layers(unittest.TestCase):
    def test_no_folder_includes_a_header_of_a_folder_added_after_it(self):
        order = layers()
        self.assertIn("wallaccess", order)
        where = {}  # header name -> the layers that hold one of that name
        for rank, folder in enumerate(order):
            for path in files_of(folder):
                where.setdefault(os.path.basename(path), set()).add(rank)
        up = []
        for rank, folder in enumerate(order):
            for path in files_of(folder):
                with open(path, encoding="utf-8") as source:
                    for header in INCLUDE.findall(source.read()):
                        held = where.get(os.path.basename(header))
                        # Not the project's (a library's or a generated header), or reachable.
                        if not held or min(held) <= rank:
                            continue
                        up.append(f"{os.path.relpath(path, ROOT)} includes {header} of "
                                  f"{', '.join(order[r] for r in sorted(held))}/")
        self.assertEqual(up, [], "arrows pointing up")


if __name__ == "__main__":
    sys.exit(unittest.main())
