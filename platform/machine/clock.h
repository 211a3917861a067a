// The one clock that drives the machine: samples, frames, retraces and delays.
//
// Time is counted in integer ticks from boot. Headless, the clock is virtual:
// ticksPerSecond is a common multiple of the sample rate, 60 and 1000, so
// every sample, frame and millisecond lies exactly on a tick, and only reads
// and waits move it. Live, a tick is a nanosecond of the monotonic clock.
#pragma once
#include <cstdint>

using Ticks = uint64_t;

constexpr uint32_t FRAMES_PER_SECOND = 60;

struct ClockRates {
    Ticks ticksPerSecond;
    Ticks ticksPerMs;
    // How long the retrace bit stays up: one tick headless (so a poll sees
    // every retrace exactly once), 64 us in real time.
    Ticks retraceTicks;
};

// Real time: a tick is a nanosecond.
constexpr ClockRates REAL_TIME_RATES = {1000000000ull, 1000000ull, 1000000000ull / 15625};

extern ClockRates clockRates;

// Ticks at which frame (and retrace) k starts: k / 60 s.
inline Ticks frameStartTicks(uint64_t k) {
    // Exact headless (ticksPerSecond is a multiple of 60); nanoseconds live.
    return k * (clockRates.ticksPerSecond / FRAMES_PER_SECOND) +
           (k * (clockRates.ticksPerSecond % FRAMES_PER_SECOND)) / FRAMES_PER_SECOND;
}

// Beyond this the clock does not go: a time from outside (a length, a key
// script) at or past it means "never" (headless, with the fastest tick of
// 384 kHz x 60 x 1000, still more than 3,000 years).
constexpr Ticks NEVER_TICKS = Ticks{1} << 62;
// What frameAfter says for such a time: no frame is that far.
constexpr uint64_t NO_FRAME = ~0ull;

// A virtual clock for an input of `rateHz` samples a second: ticksPerSecond
// the least common multiple of it, 60 and 1000, a retrace one tick long.
// Returns the ticks of one sample.
Ticks startVirtualClock(uint32_t rateHz);

// Index of the first frame that starts strictly after t; NO_FRAME from NEVER_TICKS on.
uint64_t frameAfter(Ticks t);

// The start of the first frame at or after t (t itself when one starts
// there): where a wait for work due at t meets the frame clock.
inline Ticks frameStartFrom(Ticks t) {
    if (t == 0) return 0;
    const uint64_t k = frameAfter(t - 1);
    return k != NO_FRAME ? frameStartTicks(k) : t;
}

// a * b, or NEVER_TICKS when that would reach it.
inline Ticks ticksTimes(uint64_t a, Ticks b) { return b != 0 && a >= NEVER_TICKS / b ? NEVER_TICKS : a * b; }
