// What the live source does with captured sound, without SDL and without a
// clock of its own: every call is given the time.
//
// The capture callback fills a ring (live_audio.h); for each conversion the
// DSP asks, the policy says what to do, given the ring's oldest and newest
// index and when the last period arrived:
//   - while the program keeps up, read every sample in order;
//   - more than one period behind: skip to the start of the newest period;
//   - lapped by the producer: skip to the oldest sample still held;
//   - no period for STALL (the device stopped delivering): drop what is left
//     and give silence (128), one period of it per period of time, until
//     samples come again;
//   - otherwise wait for the next period, at the latest until the stall.
// Separately it paces the device checks: a device that SDL reports stopped
// is closed and opened again, at most once every REOPEN.
#pragma once
#include <cstdint>

#include "platform/machine/clock.h"

class CapturePolicy {
public:
    static constexpr Ticks MS = 1000000;
    static constexpr Ticks STALL_NS = 100 * MS;        // no period for this long: silence
    static constexpr Ticks DEVICE_CHECK_NS = 100 * MS; // how often the device's state is looked at
    static constexpr Ticks REOPEN_NS = 1000 * MS;      // how often a lost device is looked for

    struct Step {
        enum Kind { Read, Silence, Wait } kind;
        uint64_t index; // Read: the sample to read; tell took() once it was read
        Ticks until;    // Wait: sleep until then or until samples come
    };

    enum class DeviceAction { None, Close, Reopen };

    // A new device (or the first): `periodSamples` samples per callback at `rateHz`.
    void reset(uint32_t rateHz, uint32_t periodSamples);
    // The device was opened again, perhaps at another rate or period.
    void setFormat(uint32_t rateHz, uint32_t periodSamples);

    // The next thing to do for one conversion. `oldest` and `head` bound what
    // the ring holds; `lastArrival` is when the newest period came.
    Step next(uint64_t oldest, uint64_t head, Ticks lastArrival, Ticks now);
    // Sample `index` (from a Read) was read: the cursor moves past it.
    void took(uint64_t index);

    // Whether the device's state is due to be looked at (at most every DEVICE_CHECK_NS).
    bool deviceCheckDue(Ticks now);
    // Given whether a device is open and whether it stopped, what to do with it.
    DeviceAction deviceAction(bool open, bool stopped, Ticks now);

    // The index after the last sample read or dropped: the ring may reuse what is before it.
    uint64_t cursor() const { return cursor_; }
    // Samples passed over since reset (skips, laps and stalls).
    uint64_t skipped() const { return skipped_; }
    bool silent() const { return silent_; }
    uint32_t periodSamples() const { return periodSamples_; }
    uint32_t rateHz() const { return rateHz_; }

private:
    Ticks periodNs() const;

    uint32_t rateHz_ = 48000;
    uint32_t periodSamples_ = 512;
    uint64_t cursor_ = 0;
    uint64_t skipped_ = 0;
    bool silent_ = false; // the device stopped delivering: silence on the clock
    uint32_t silenceLeft_ = 0;
    Ticks silenceDue_ = 0;
    Ticks nextCheck_ = 0;
    Ticks nextReopen_ = 0;
};
