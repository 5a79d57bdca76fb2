#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the README's two screenshots with the program itself on a virtual display: layout mode
# (docs/images/layout.png) and a picture window showing a plan that ImageMagick draws
# (docs/images/picture.png). Run it again when the window's look changes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build window winapi
tools/build.sh -DGLIMMERPANE_TESTS=OFF >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/images

# A floor plan of sorts: rooms, a door and a caption, as a 24-bit bitmap.
convert -size 960x540 xc:'#f4f1ea' -fill none -stroke '#2b3a55' -strokewidth 6 \
  -draw 'rectangle 60,60 900,480' -draw 'line 420,60 420,300' -draw 'line 420,380 420,480' \
  -draw 'line 420,300 900,300' -strokewidth 3 -draw 'arc 420,300 500,380 270,360' \
  -stroke none -fill '#2b3a55' -font DejaVu-Sans -pointsize 34 \
  -draw "text 110,130 'Hall'" -draw "text 560,200 'Office 2.14'" -draw "text 560,410 'Store'" \
  -pointsize 22 -draw "text 60,520 'plan.pxp.bmp'" "BMP3:$work/plan.pxp.bmp"

# The layout window opens at 378, 265, 783 x 1280; the screen has no window manager, so the
# window is exactly that rectangle. Its top, where the figures and the line are, is shown.
python3 tests/e2e/xdisplay.py screenshot "$work/layout.png" "$PWD/build/glimmerpane" >/dev/null
convert "$work/layout.png" -crop 783x300+378+265 +repage -resize 75% docs/images/layout.png
(cd "$work" && python3 "$OLDPWD/tests/e2e/xdisplay.py" screenshot "$work/picture.png" "$OLDPWD/build/glimmerpane" \
  /left=0 /top=0 /width=960 /height=540 /picture=plan.pxp.bmp >/dev/null)
convert "$work/picture.png" -crop 960x540+0+0 +repage -resize 60% docs/images/picture.png
echo "docs/images/layout.png docs/images/picture.png"
