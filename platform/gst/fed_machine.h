// The headless machine fed by buffers: the program on its own thread, its
// input the samples a host hands over, its frames handed back on request.
//
// The clock is the headless machine's virtual clock at the samples' rate:
// sample n lies at n / R, a read takes n = max(c, ceil(t * R)), and frame k
// is the screen through the DAC as it stands when the clock first moves past
// k / 60. So the same samples give the same frames as a headless run of a
// file holding them. A read of a sample not yet handed over waits for it; a
// frame the host has not yet asked for waits for the request. Neither side
// can get ahead of the other by more than one frame of samples.
//
// The program's code is global state: one run at a time in a process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"

// The one run a process may hold. False when another holder has it.
bool claimFedProgram();
void releaseFedProgram();

struct FedStart {
    uint32_t rateHz = 48000;
    uint16_t gain = 256; // 1/256 steps, as the level stage takes it
    uint8_t modeKey = 0; // a key byte read at time 0 (0: none, the program's first mode)
    std::string look;    // the look the program starts in (empty: classic)
};

// Starts the program on its own thread. False with the reason when it cannot.
bool startFedProgram(const FedStart& start, std::string& error);
bool fedProgramRunning();
uint32_t fedRateHz();

// Appends 16-bit interleaved frames of `channels` channels to the input,
// each mixed to mono as the card's conversion does.
void feedSamples(const int16_t* interleaved, size_t frames, int channels);
// Samples handed over so far.
uint64_t samplesFed();

// A key byte read by the program once the input reaches the sample handed
// over next (the host's present), and a new gain from then on.
void queueFedKey(uint8_t key);
void queueFedGain(uint16_t gain);
// Another look from the first frame after that sample on, as a look cycle
// changes it: the palettes read again, the screen recoloured.
void queueFedLook(const std::string& name);

// The screen and DAC of frame `frame` (frames asked for only ever grow; the
// same frame twice gives it again). False when the run has stopped.
bool takeFedFrame(uint64_t frame, uint8_t (&pixels)[FRAME_PIXELS], uint8_t (&dac)[DAC_ENTRIES * 3]);

// The program frame showing at sample `sample` of an input at `rateHz`:
// the last frame that starts at or before it.
uint64_t frameAtSample(uint64_t sample, uint32_t rateHz);

// Ends the run: reads give silence, the program reads Esc and leaves
// through its own shut-down, and its thread is joined. Safe to call twice.
void stopFedProgram();
