// The live machine's window: display (display_sdl.cpp) and its events
// (keyboard_sdl.cpp), driven by the live machine's frame clock (live_sdl.cpp).
#pragma once
#include <cstddef>

#include "platform/osd/osd.h"

// What the window is asked for, handed over at start-up.
struct LiveWindowConfig {
    bool fullscreen = false; // open on the whole screen
    bool quiet = false;      // no line for each screenshot taken
    bool osd = true;         // the display's text over the picture (--no-osd: none)
    // The program's state as the display and the title show it; none: neither shows it.
    ProgramView (*program)() = nullptr;
};

// Creates the window, renderer and texture once, for initgraph. On failure
// writes why into `reason` and leaves nothing open.
bool openLiveDisplay(const LiveWindowConfig& config, char* reason, size_t reasonSize);
void closeLiveDisplay();
bool liveDisplayOpen();

// Shows framePixels through dacRegisters.
void presentLiveFrame();

void toggleLiveFullscreen();

// The whole window is drawn again at the next present (it was uncovered,
// resized or shown again); only the changed parts otherwise.
void repaintLiveWindow();

// How frames reach the screen: "software" (straight to the window system) or
// the accelerated renderer's name; "none" before the display opened.
const char* livePresentPath();

// Handles the window's pending events: keys into the key buffer, window keys,
// the close button (one Esc).
void pumpLiveEvents();

// Forgets that the close button was pressed, for a new window.
void resetLiveEvents(const LiveWindowConfig& config);
