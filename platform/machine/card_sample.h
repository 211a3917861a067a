// The sound card's sample from any input, and the live capture's reading
// rules: plain arithmetic that every machine with a real-time input shares.
#pragma once
#include <cstdint>

// Converts one frame of 16-bit samples to the card's 8-bit sample: the
// channels' mean, its high byte plus 128.
uint8_t cardSampleFromFrame(const int16_t* frame, int channels);
// The frame's channels mixed to their mean (rounded down): the 16-bit value
// whose high byte plus 128 is the card sample.
int16_t monoFromFrame(const int16_t* frame, int channels);

// Where the next conversion of a live input without a timeline (the page's)
// reads, given the ring position c and the newest index h: while the program keeps up, every sample in order;
// once more than one period behind, the start of the newest period (all
// samples of a period arrive at once, so that is as fresh as sound gets
// without waiting for the next one). Returns the index to read (may equal h:
// nothing to read yet).
inline uint64_t captureReadIndex(uint64_t c, uint64_t h, uint64_t periodSamples) {
    if (h > c && h - c > periodSamples) return h - periodSamples;
    return c;
}

// Smallest power of two >= rate / 100: a capture period of about 10 ms.
uint32_t capturePeriodSamples(uint32_t rateHz);
