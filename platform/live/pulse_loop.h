// A main loop for libpulse on the program's own thread.
//
// libpulse's own loop (pa_mainloop) is made to be woken from other threads:
// it writes a byte into a wake-up pipe whenever one of its events is enabled
// and reads them back before every poll, which for a record stream is two
// writes and a read for each packet the server sends (a few hundred a
// second). The capture's client lives on one thread that never needs waking,
// so this loop is only the events and one poll.
#pragma once
#include <pulse/mainloop-api.h>

#include <cstdint>

struct PulseLoop;

PulseLoop* newPulseLoop();
// The table libpulse's context is created with.
pa_mainloop_api* pulseLoopApi(PulseLoop* loop);
// One turn: when a deferred event is enabled, runs those and returns at
// once; otherwise waits at most `timeoutUs` (negative: for ever) for the
// descriptors or the first timer, and runs what is ready and what is due.
// Returns how many events ran, or -1 when the poll failed (not for a signal).
int turnPulseLoop(PulseLoop* loop, int64_t timeoutUs);
// Frees the loop and what is left of its events, each with its destroy
// callback (as libpulse's own loop does).
void freePulseLoop(PulseLoop* loop);
