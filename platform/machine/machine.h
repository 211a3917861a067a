// The machine under the program, chosen once at start-up by the command line.
//
// Everything that differs between the live machine (SDL2: a window, a sound
// card, real time) and the headless one (no window, a virtual clock) goes
// through this table; the devices (DSP, DAC, graphics kernel, keyboard) are
// shared and call it.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/machine/clock.h"

struct MachineOps {
    const char* name;
    // Current time.
    Ticks (*now)();
    // Moves time to `t` (headless) or sleeps until it (live), taking every
    // frame that starts on the way and serving the window meanwhile.
    void (*waitUntil)(Ticks t);
    // Opens the display for initgraph; on failure writes why into `reason`.
    bool (*openDisplay)(char* reason, size_t reasonSize);
    void (*closeDisplay)();
    // kbhit: brings in the key bytes that are due. Never waits.
    void (*pollKeys)();
    // getch on an empty buffer: waits until at least one key byte is there.
    void (*waitForKey)();
    // The interrupt flag changed (disable/enable).
    void (*interruptsChanged)(bool enabled);
};

extern const MachineOps* machine;

extern const MachineOps headlessMachine;
extern const MachineOps liveMachine;

// Set by SIGINT, SIGTERM and SIGHUP (stop.h): the machine puts an Esc into the key buffer.
extern volatile std::sig_atomic_t stopRequested;

// Whether frames may be taken now (interrupts are enabled).
bool interruptsEnabled();
