# SPDX-License-Identifier: MIT
"""The test pictures every end-to-end test draws from (quadrants in each format the program
reads, the .pxp bitmaps), made by the project's own fixture maker, which CTest names."""

import os
import subprocess

MAKE_FIXTURES = os.environ.get("GLIMMERPANE_MAKE_FIXTURES", "")


def make_fixtures(folder):
    """Writes the pictures into `folder`, which exists. The maker draws with Qt and needs no
    display."""
    subprocess.run([MAKE_FIXTURES, folder], check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                   stderr=subprocess.DEVNULL)
