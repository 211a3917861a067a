// The live sound card's input, the parts that need no SDL: the capture ring,
// the choice of a capture device by name, and the sound-to-screen latency.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/card_sample.h"
#include "platform/machine/clock.h"

// Captured samples on their way from the audio thread to the DSP's conversion.
//
// One producer (the capture callback) and one consumer (the main thread).
// Samples are numbered from 0 since the ring was reset; `head` counts every
// sample ever written. Overflow policy: the producer never waits and never
// drops new sound; it overwrites the oldest samples. A consumer that falls a
// whole ring behind has been lapped: readAt() refuses the lost indices and the
// consumer skips forward to what is still there, which the live source does
// anyway because it never stays more than one capture period behind.
//
// Alongside the samples the ring keeps, for each delivered period, the time it
// arrived, so the latency from sound to screen can be measured.
class SampleRing {
public:
    static constexpr size_t CAPACITY = size_t{1} << 16; // 1.36 s at 48 kHz
    static constexpr size_t ARRIVALS = 256;             // periods whose arrival is remembered

    void reset();

    // Producer: publishes `count` mono 16-bit samples with their arrival
    // time. Never allocates or blocks.
    void writeFrames(const int16_t* frames, size_t count, Ticks arrival);
    // Producer: the same for frames of `channels` channels (mixed to their mean).
    void writeFrames(const int16_t* frames, size_t count, int channels, Ticks arrival);

    // Consumer: the index after the newest sample written.
    uint64_t written() const { return head_.load(std::memory_order_acquire); }
    // The oldest index still held.
    uint64_t oldest() const {
        uint64_t h = written();
        return h > CAPACITY ? h - CAPACITY : 0;
    }
    // Sample `index`; false when it has not been written yet or was already
    // overwritten (also when the producer overwrote it during the read).
    bool readAt(uint64_t index, uint8_t& sample) const;
    // The same, 16-bit as captured: the card sample is its high byte plus 128.
    bool readWideAt(uint64_t index, int16_t& sample) const;
    // When the period holding sample `index` arrived; 0 when it has not.
    // Indices must not go back between calls. Only the last ARRIVALS periods
    // are remembered: an older index gets the oldest of them.
    Ticks arrivalOf(uint64_t index);
    // Samples the producer wrote over before the consumer had read them
    // (measured against the consumer's published position).
    uint64_t overwritten() const { return overwritten_.load(std::memory_order_relaxed); }
    // Consumer: publishes how far it has read, for the overwrite count.
    void markRead(uint64_t index) { tail_.store(index, std::memory_order_relaxed); }

private:
    void publish(uint64_t h, size_t count, Ticks arrival);

    struct Arrival {
        std::atomic<uint64_t> end{0}; // index after the period's last sample
        std::atomic<Ticks> at{0};
    };

    std::array<std::atomic<int16_t>, CAPACITY> samples_{};
    std::array<Arrival, ARRIVALS> arrivals_{};
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    std::atomic<uint64_t> arrivalCount_{0};
    std::atomic<uint64_t> overwritten_{0};
    uint64_t arrivalCursor_ = 0; // consumer's own
};

// The reading rules (captureReadIndex, capturePeriodSamples) are card_sample.h's.

// Choosing a capture device by what the user typed.
struct DeviceMatch {
    enum Kind { Found, Unknown, Ambiguous } kind;
    std::string name;                    // Found: the device's full name
    std::vector<std::string> candidates; // Ambiguous: the names that match
};
// An exact name wins, then a unique case-insensitive exact name, then a
// unique case-insensitive substring. Identical names count once.
DeviceMatch matchDevice(const std::vector<std::string>& devices, const std::string& wanted);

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
