// The on-screen display: what the window says about itself over the
// picture, never in it. Free of any window library: the live window asks it
// what to show at each present and draws that over the scaled frame.
//
// - After each key that changes something: the mode's name, the trail
//   length, the amplitude curve, what Up and Down change (F2 / F3) and the
//   gain, for SHOW_MS, then fading out over FADE_MS.
// - A message (the screenshot written, or why not; the player's new
//   track), the same way.
// - While a capture device has given nothing beyond a couple of steps of
//   silence for SILENT_HINT_MS: a hint naming the device and what to try.
// - F1: the help card with every key of the keys' list, until F1 again.
#pragma once
#include <cstdint>

#include "platform/machine/clock.h"

// The program's state as the display reads it (it never changes it).
struct ProgramView {
    int16_t mode;         // the mode's number (the title follows it)
    int16_t pointCount;   // the mode's trail length
    int16_t adjustTarget; // 0: the arrows change the trail length, 1: the curve
    bool rootCurve;       // the mode's amplitude curve is the square-root one (else the sigmoid)
    const char* modeName; // "clouds"; null: no mode is shown
    char modeKey;         // the key that selects it
};

// The input's level as the display shows it.
struct LevelView {
    uint16_t gain; // 1/256 steps
    bool automatic;
    bool seen;         // any sample read yet
    Ticks silentForMs; // how long the input has been within a couple of steps of silence
};

// Times in milliseconds of the caller's clock.
constexpr Ticks SHOW_MS = 2000;
constexpr Ticks FADE_MS = 500;
constexpr Ticks SILENT_HINT_MS = 3000;

constexpr int OSD_MAX_LINES = 16;
constexpr int OSD_LINE_LENGTH = 80;

// One box's lines as composed for a frame.
struct OsdLines {
    char text[OSD_MAX_LINES][OSD_LINE_LENGTH];
    const char* lines[OSD_MAX_LINES];
    int count;
    uint8_t opacity;
};

// What to draw this frame: the status (top left), a notice (bottom left:
// the message or the no-sound hint), the help card (centred).
struct OsdFrame {
    OsdLines status;
    OsdLines notice;
    OsdLines help;
    bool any() const { return status.count + notice.count + help.count != 0; }
};

// At start-up: whether the display is on at all, and what the input is
// (a file's name or a device's; `capturing`: a device, so the hint applies).
void startOsd(bool enabled, const char* inputName, bool capturing);
bool osdEnabled();

// A key that changes something was pressed at `nowMs`.
void osdShowStatus(Ticks nowMs);
// A message at `nowMs` (copied; cut to a line).
void osdShowMessage(const char* text, Ticks nowMs);
void osdToggleHelp();
bool osdHelpShown();

// Composes the frame for `nowMs` into `frame`; nothing when the display is off.
void composeOsd(Ticks nowMs, const ProgramView& program, const LevelView& level, OsdFrame& frame);

// The track the desktop's player plays (one plain line; "" none) from
// `nowMs` on: the title names it in place of the input, and the display
// shows it as a message when it is a new one.
void osdSetTrack(const char* track, Ticks nowMs);

// The window's title: the program, the mode and the input (or the track).
void windowTitle(const ProgramView& program, char* out, int size);

// "1.41x", "auto 5.6x": the gain as the display writes it.
void formatGain(uint16_t gain, bool automatic, char* out, int size);
