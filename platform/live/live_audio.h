// The live sound card's input, the parts that need no SDL: the sound-to-screen
// latency, the heard frame of a played file and a recording's track (the
// capture ring and device choice are capture/'s).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/device_match.h"
#include "platform/capture/sample_ring.h"
#include "platform/machine/card_sample.h"
#include "platform/machine/clock.h"

// The reading rules (captureReadIndex, capturePeriodSamples) are card_sample.h's.

// Sound-to-screen latency in fixed bins of 0.1 ms up to 2 s (the last bin
// also holds everything later). No allocation.
class LatencyHistogram {
public:
    static constexpr uint32_t BIN_NS = 100000;
    static constexpr size_t BINS = 20000;

    void reset();
    void add(Ticks latencyNs);
    uint64_t count() const { return count_; }
    // The q-quantile (0 < q <= 1) in milliseconds, at the middle of its bin:
    // the smallest bin below which at least q of the values lie.
    double quantileMs(double q) const;

private:
    std::array<uint32_t, BINS> bins_{};
    uint64_t count_ = 0;
};

// The machine's ticks on the audio thread, without calling into the machine
// from there: syncAudioThreadClock() (main thread) notes how the steady clock
// relates to machine->now().
void syncAudioThreadClock();
Ticks audioThreadNow();

// Main thread: the sample the DSP just converted was heard or captured at
// `arrival` (0: silence that arrived from nowhere, which changes nothing).
void noteSampleDrawn(Ticks arrival);
// The live display presented a frame at `presentTime` (machine ticks): records
// present - arrival of the newest sample drawn before it. Main thread.
void noteFramePresented(Ticks presentTime);
void resetLiveLatency();
// The --stats line's members for them (",\"latency_ms\":{...}"), empty before any frame.
std::string liveAudioStatsJson();

// The frame of a played file that is being heard: at `at`, frame `frame`
// was; no frame at or after `limit` is heard before the device asks for more
// (the frames it was handed, less its latency). Between two of the device's
// calls the heard frame advances with the time, up to the limit.
struct HeardAnchor {
    int64_t frame;
    Ticks at;
    int64_t limit;
};
int64_t heardFrameAt(const HeardAnchor& a, Ticks t, uint32_t rateHz);
// When frame `frame` is (or was) heard if the sound goes on at its rate.
Ticks frameDueAt(const HeardAnchor& a, uint64_t frame, uint32_t rateHz);

// A recording's track of captured sound, on the video's time line: the track
// holds `written` samples, `waiting` more have come since, and by the frame
// being shown it should hold `due` (the video's time so far at the capture's
// rate). Sound that comes after a gap in the capture (a device that stopped
// delivering, or was gone) gets the gap's silence before it; sound that
// comes in a rush long after it was captured (what the server kept while the
// program started) loses its oldest part. Within `tolerance` samples either
// way the sound goes in as it came.
struct TrackFit {
    uint64_t silence; // samples of silence before the waiting ones
    uint64_t dropped; // of the waiting ones, the oldest left out
};
TrackFit fitTrack(uint64_t written, uint64_t waiting, uint64_t due, uint64_t tolerance);
