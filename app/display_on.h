// SPDX-License-Identifier: MIT
// Keeping the wall lit: a picture on a wall is watched, not worked with, so nobody's input
// keeps the screen from blanking. Display mode asks the system to keep the display on, unless
// the person who set the wall up lets it sleep (GLIMMERPANE_SCREEN_BLANKING=allow).
#pragma once

// Asks the system to keep the display on for as long as the program runs, or says in the
// journal that the setting lets it blank. Called once, when the window takes display mode.
void KeepDisplayOn();
