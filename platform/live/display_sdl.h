// The live machine's window: opened once for initgraph, each frame presented
// into it (display_sdl.cpp), driven by the live machine's frame clock
// (live_sdl.cpp); its events are keyboard_sdl.h's.
#pragma once
#include <cstddef>
#include <string>

#include "platform/osd/osd.h"

// What the window is asked for, handed over at start-up.
struct LiveWindowConfig {
    bool fullscreen = false; // open on the whole screen
    bool quiet = false;      // no line for each screenshot taken
    bool osd = true;         // the display's text over the picture (--no-osd: none)
    // SDL's video driver by name ("wayland", "x11"), before SDL_VIDEODRIVER;
    // empty: SDL_VIDEODRIVER, or SDL's own choice.
    std::string videoDriver;
    int display = 0; // the window and full screen on this display (1 the primary); 0: SDL's choice
    // The program's state as the display and the title show it; none: neither shows it.
    ProgramView (*program)() = nullptr;
    // F5 and F6: the look `steps` (-1, 1) from the current one, returning its
    // name; none: the keys do nothing.
    std::string (*changeLook)(int steps) = nullptr;
    // The desktop player's track, polled at each frame without waiting:
    // `changed` when it is another one; none: the title names the input.
    const char* (*nowPlaying)(bool& changed) = nullptr;
};

// Creates the window, renderer and texture once, for initgraph. On failure
// writes why into `reason` and leaves nothing open.
bool openLiveDisplay(const LiveWindowConfig& config, char* reason, size_t reasonSize);
// Makes the window ahead, hidden, while the program waits before opening
// graphics; openLiveDisplay then only shows it, or says why it could not
// be made.
void prepareLiveDisplay(const LiveWindowConfig& config);
void closeLiveDisplay();

// The displays on `videoDriver`'s window system (empty: SDL's choice), one a
// line as "N: WIDTHxHEIGHT at X,Y (NAME)", 1 the primary; false with the
// reason where no window system answers. Only before the display opens.
bool listLiveDisplays(const std::string& videoDriver, std::string& lines, int& count, std::string& reason);
// Before the display opens: it draws into the X window `id` another program
// made (or, `root`, the root window) instead of a window of its own. When
// that window goes, the run ends without a word, and as a normal one does.
void drawIntoWindow(unsigned long id, bool root);
// Whether the window was another program's (a loss of it is then no failure).
bool liveWindowForeign();
bool liveDisplayOpen();

// Shows framePixels through dacRegisters.
void presentLiveFrame();

void toggleLiveFullscreen();

// The whole window is drawn again at the next present (it was uncovered,
// resized or shown again); only the changed parts otherwise.
void repaintLiveWindow();

// How frames reach the screen: "x11-shm" (our own shared image on X11),
// "software" (SDL's window surface, straight to the window system) or the
// accelerated renderer's name; "none" before the display opened.
const char* livePresentPath();

// Whether the window was destroyed by another program, or its display went
// away, while the run went on (said on standard error when it happened; the
// run then ends with status 1).
bool liveWindowLost();
