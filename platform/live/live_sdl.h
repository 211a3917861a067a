// The live machine (SDL2): what boot hands it, and what its parts share.
#pragma once
#include <cstdint>
#include <string>

#include "platform/live/display_sdl.h"
#include "platform/live/live_input_sdl.h"
#include "platform/machine/clock.h"
#include "platform/terminal/terminal_display.h"

// Everything the live machine is told at start-up; its parts get their share.
// The frames go to the window, or to the terminal on standard output
// (`terminal`, or when no window system answers and standard output is a
// terminal).
struct LiveConfig {
    LiveWindowConfig window;
    LiveAudioConfig audio;
    bool terminal = false;
    CellStyle terminalStyle = CellStyle::Braille;
    TerminalGraphics terminalGraphics = TerminalGraphics::Cells;
};

// Takes the configuration and opens the sound input (the window opens later,
// with the program's initgraph). On failure returns false with the reason
// (one line); the DSP is then absent, the machine still runs.
bool startLiveMachine(const LiveConfig& config, std::string& reason);
void stopLiveMachine();

// The SDL in use and the one built against ("SDL 2.26.5 (built with 2.26.5)").
std::string sdlVersion();

// Extra members for the --stats line (",\"latency_ms\":{...}" live; empty headless).
std::string liveStatsJson();

// How many times the machine has slept or presented a frame (on the
// program's thread): while it stays the same, only the program's own work
// took time.
uint64_t livePausesSoFar();

// Wakes the machine if it is waiting in liveWaitFor (safe from any thread,
// e.g. an audio callback).
void liveWake();

// Waits until ready() is true or the clock reaches `deadline`, presenting the
// frames that fall due and handling window events meanwhile. Returns ready().
// Sleeps on a condition variable (woken by liveWake), or with `sleep`, which
// is given when to wake at the latest and may come back sooner; never spins.
bool liveWaitFor(bool (*ready)(), Ticks deadline, void (*sleep)(Ticks until) = nullptr);

// Waits for work that falls due at `t` (or at once if that has passed), woken
// by the frame clock rather than by a timer of its own: until the first frame
// start at or after t, presenting the frames before it on the way. The frame
// that starts at the wake-up is presented at the caller's next wait (or by a
// key poll 2 ms later at the latest), so what the caller does then is in it.
void liveWaitOnFrameClock(Ticks t);

// Sets the SDL hints that both halves want (application and stream names,
// no SDL signal handlers) before either initialises SDL.
void setLiveSdlHints();
