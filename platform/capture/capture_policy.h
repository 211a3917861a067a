// What the live source does with captured sound, without SDL and without a
// clock of its own: every call is given the time.
//
// The capture callback fills a ring (live_audio.h); for each conversion the
// DSP asks, the policy says what to do, given the ring's oldest and newest
// index and when the last period arrived.
//
// The samples are on a timeline of their own: sample i was captured at
// origin + (i + 1) / rate, and is due a delay later. The origin comes from the
// periods' arrivals (a period ending at index e that arrived at a says the
// origin is at most a - e / rate); delivery only ever adds lateness, so the
// earliest of the last second or two is kept, and the clock's drift against
// the device's moves it on. The delay is measured: one period, the most any
// period of the last second or two came after the earliest, and 1 ms, so a
// sample has come by the time it is due. A sample is available from when it
// came (or from when it is due, when that is later). Then:
//   - while the program keeps up, every sample is read in order as soon as it
//     is there (or, when a period is longer than a frame, once it is due);
//   - a sample that has been available for more than a frame and a period
//     was not read in time: the program fell behind, and the conversion skips
//     to the sample due now (or the newest there is);
//   - nothing new yet: wait until the next sample is due (the caller meets
//     that with the frame clock), or, once it is due and has not come, for
//     samples, until the stall;
//   - lapped by the producer: skip to the oldest sample still held;
//   - no period for STALL (the device stopped delivering): drop what is left
//     and give silence (128), one period of it per period of time, until
//     samples come again.
// A capture read on the program's own thread sees the periods only when it
// looks (lookedAt): a look tells what had come by then, and that nothing more
// had. The origin comes from the looks as from arrivals; the most a look came
// after the origin then covers a period and the lateness together, and is
// the delay (at least a period).
// Separately it paces the device checks: a device that SDL reports stopped
// is closed and opened again, at most once every REOPEN.
#pragma once
#include <algorithm>
#include <cstdint>

#include "platform/machine/clock.h"

class CapturePolicy {
public:
    static constexpr Ticks MS = 1000000;
    static constexpr Ticks STALL_NS = 100 * MS;        // no period for this long: silence
    static constexpr Ticks DEVICE_CHECK_NS = 100 * MS; // how often the device's state is looked at
    static constexpr Ticks REOPEN_NS = 1000 * MS;      // how often a lost device is looked for
    static constexpr Ticks FRAME_NS = 1000000000ull / FRAMES_PER_SECOND;
    // The delay's margin beyond a period and the periods' measured lateness,
    // and the most lateness it counts.
    static constexpr Ticks DELAY_MARGIN_NS = 1 * MS;
    static constexpr Ticks MAX_LATENESS_NS = 50 * MS;
    // How long the earliest arrival is remembered: the origin may move on
    // after one to two of these.
    static constexpr Ticks ORIGIN_WINDOW_NS = 1000 * MS;

    struct Step {
        enum Kind { Read, Silence, Wait } kind;
        uint64_t index;  // Read: the sample to read; tell took() once it was read
        Ticks until;     // Wait: sleep until then
        bool forSamples; // Wait: new samples end it early (a due sample is missing)
    };

    enum class DeviceAction { None, Close, Reopen };

    // A new device (or the first): `periodSamples` samples per callback at `rateHz`.
    void reset(uint32_t rateHz, uint32_t periodSamples);
    // The device was opened again, perhaps at another rate or period: the
    // timeline starts again from its first period.
    void setFormat(uint32_t rateHz, uint32_t periodSamples);

    // Without the timeline (the page's input, whose periods come on the
    // page's own thread): every sample in order until more than one period
    // behind, then the start of the newest period (captureReadIndex).
    void useTimeline(bool on) { timeline_ = on; }

    // The periods are seen only when the program looks: from now on the
    // timeline is fed by lookedAt, not by next's arrival.
    void useLooks(bool on) { looks_ = on; }
    // The program looked at `now` and found the ring's head at `head` (new
    // samples or none).
    void lookedAt(uint64_t head, Ticks now);

    // The next thing to do for one conversion. `oldest` and `head` bound what
    // the ring holds; `lastArrival` is when the newest period (the one that
    // ends at `head`) came.
    Step next(uint64_t oldest, uint64_t head, Ticks lastArrival, Ticks now);
    // Sample `index` (from a Read) was read: the cursor moves past it.
    void took(uint64_t index);

    // When sample `index` is due (valid once a period has arrived).
    Ticks dueAt(uint64_t index) const;
    // The earliest a period ending at index `end` can have come, by the
    // timeline (its last sample's capture and the least delivery seen); 0
    // before the timeline starts. What a look found is stamped so.
    Ticks earliestArrival(uint64_t end) const;
    // How long after its capture a sample is due.
    Ticks delay() const {
        // Held periods are seen up to a period and a frame of looks late
        // even when they come on time: their lateness may be that much more.
        const Ticks most = holds_ ? MAX_LATENESS_NS + periodNs() : MAX_LATENESS_NS;
        const Ticks late = std::min(std::max(lateNow_, lateBefore_), most);
        // From looks the lateness holds the period already; a period at least.
        return (looks_ ? std::max(late, periodNs()) : periodNs() + late) + DELAY_MARGIN_NS;
    }
    // How long a sample may wait after it was available before the program
    // counts as fallen behind.
    Ticks lateLimit() const { return FRAME_NS + periodNs(); }

    // Whether the device's state is due to be looked at (at most every DEVICE_CHECK_NS).
    bool deviceCheckDue(Ticks now);
    // Given whether a device is open and whether it stopped, what to do with it.
    DeviceAction deviceAction(bool open, bool stopped, Ticks now);

    // The index after the last sample read or dropped: the ring may reuse what is before it.
    uint64_t cursor() const { return cursor_; }
    // Samples passed over since reset (skips, laps and stalls).
    uint64_t skipped() const { return skipped_; }
    // Waits for a due sample that had not arrived yet, since reset.
    uint64_t lateWaits() const { return lateWaits_; }
    bool silent() const { return silent_; }
    uint32_t periodSamples() const { return periodSamples_; }
    uint32_t rateHz() const { return rateHz_; }

private:
    Ticks periodNs() const;
    Ticks samplesNs(uint64_t count) const;
    void observe(uint64_t head, Ticks arrival);
    void note(int64_t origin, Ticks at);
    Ticks availableAt(uint64_t index) const;
    uint64_t indexDueBy(Ticks t) const;

    // The newest periods seen: where each ended and when it arrived.
    static constexpr int ARRIVALS = 16;
    struct Arrival {
        uint64_t end;
        Ticks at;
    };

    uint32_t rateHz_ = 48000;
    uint32_t periodSamples_ = 512;
    uint64_t cursor_ = 0;
    uint64_t skipped_ = 0;
    uint64_t lateWaits_ = 0;
    bool silent_ = false; // the device stopped delivering: silence on the clock
    uint32_t silenceLeft_ = 0;
    Ticks silenceDue_ = 0;
    Ticks nextCheck_ = 0;
    Ticks nextReopen_ = 0;

    bool timeline_ = true;
    bool holds_ = false; // periods longer than a frame: samples are read when due
    bool looks_ = false;
    bool timed_ = false;    // an origin is known
    int64_t minNow_ = 0;    // the earliest origin of this window
    int64_t minBefore_ = 0; // and of the window before
    Ticks lateNow_ = 0;     // the latest period after the origin, this window
    Ticks lateBefore_ = 0;  // and in the window before
    Ticks windowEnd_ = 0;
    Arrival arrivals_[ARRIVALS] = {};
    uint64_t arrivalCount_ = 0;
    // Samples from inTimeFrom_ on are in time until inTimeUntil_ (the
    // first one's due time and the late limit), while the timeline stands.
    uint64_t inTimeFrom_ = 0;
    Ticks inTimeUntil_ = 0;
};
