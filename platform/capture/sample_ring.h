// The ring that carries captured samples from whoever delivers them to the
// DSP's conversion, shared by every machine with a real-time input.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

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
