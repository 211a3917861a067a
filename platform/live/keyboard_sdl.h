// The live window's events (keyboard_sdl.cpp): keys into the key buffer, the
// window's own keys, the close button.
#pragma once

#include "platform/live/display_sdl.h"

// Handles the window's pending events: keys into the key buffer, window keys,
// the close button (one Esc).
void pumpLiveEvents();

// F12: the frame as a PNG file in the current directory (the terminal's F12 too).
void takeLiveScreenshot();

// Forgets that the close button was pressed, for a new window.
void resetLiveEvents(const LiveWindowConfig& config);
