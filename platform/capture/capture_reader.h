// The loop that drives the capture policy for each conversion the DSP asks
// for, on whatever machine delivers the sound: it reads the clock, lets the
// machine look at its device, asks the policy what to do and does it (a
// sample from the ring, silence, or a wait of the machine's own kind).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/capture/capture_policy.h"
#include "platform/capture/sample_ring.h"
#include "platform/machine/clock.h"

// What the machine does for the reader. Null entries do nothing.
struct CaptureReaderOps {
    Ticks (*now)();
    // How often the machine slept or presented a frame so far: the clock is
    // read again when it moves. Null: the clock is read for every conversion.
    uint64_t (*pauses)();
    // Before each step, at `now`: the device's check, a look at what came.
    void (*beforeStep)(Ticks now);
    // A sample is not yet due: wait until then (the frame clock, say).
    void (*waitUntilDue)(Ticks until);
    // A due sample has not come: wait for samples, at most until then.
    void (*waitForSamples)(Ticks until);
    // A sample that arrived at `arrival` was drawn.
    void (*drawn)(Ticks arrival);
};

// The ring and policy of one capture, and when its newest period came.
struct CaptureReader {
    SampleRing* ring = nullptr;
    CapturePolicy* policy = nullptr;
    const CaptureReaderOps* ops = nullptr;
    // When the newest period came: the deliverer stores it before the
    // samples are published, so a reader that sees them sees this too.
    std::atomic<Ticks> lastArrival{0};
    // The time the conversions go by: read afresh after the machine slept or
    // presented a frame, before a look, after a wait and otherwise every
    // CLOCK_EVERY conversions. In between only the program's own drawing
    // steps took time, microseconds, and the time read before stands (every
    // limit it is held to is a millisecond or more).
    Ticks clock = 0;
    uint32_t readsOnClock = 0;
    uint64_t pausesAtClock = 0;
    uint64_t skippedCounted = 0;

    static constexpr uint32_t CLOCK_EVERY = 16;

    // A new capture: the counts and clock start again (the ring and policy are the caller's to reset).
    void restart(Ticks arrival);
    // A sample has come that was not yet read.
    bool ready() const { return ring->written() > policy->cursor(); }
    // The sample to draw now, 16-bit (its high byte plus 128 is the card
    // sample); every skip is counted in the run's stats.
    int16_t next();
};
