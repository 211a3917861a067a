// The sound card's analogue input: what the emulated DSP converts.
//
// Headless, the input file on the virtual clock: reading sample n at time t
// takes n = max(c, ceil(t * R)), moves t to max(t, n / R) and c to n + 1.
// Live, the capture device or the file being played, in real time.
#pragma once
#include <cstdint>

struct AudioSourceOps {
    // Converts the current input sample (0..255, 128 silence). May block
    // (live) or move the clock (headless).
    uint8_t (*convert)();
};

// Null while there is no input that can be sampled: the DSP is then absent.
extern const AudioSourceOps* audioSource;
