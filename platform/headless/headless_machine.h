// Starting the headless machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/key_script.h"
#include "platform/machine/clock.h"

// Opens the input and starts the virtual clock at its sample rate. When the
// input cannot be read, returns false with the reason; the DSP is then absent.
bool startHeadless(const std::string& inputPath, const std::vector<ScriptedKey>& keys, int64_t frames,
                   std::string& error);

// For tests: the given samples as the input, no script, no frame limit.
void startHeadlessWithSamples(const uint8_t* samples, size_t count, uint32_t rateHz);

// The input's sample read now as the DSP's conversion would read it, but
// 16-bit: the card sample is its high byte plus 128.
int16_t convertHeadlessWide();

// Frames that start within an input of `length` samples (at least one);
// NO_FRAME when the length is unknown (all ones) or beyond the clock.
uint64_t framesWithinInput(uint64_t length, Ticks ticksPerSample);

uint64_t headlessSamplesConsumed();
uint64_t headlessFramesTaken();
uint64_t headlessInputLength();
uint32_t headlessInputRateHz();
// The input's own tags ("" for one it has not).
const std::string& headlessInputArtist();
const std::string& headlessInputTitle();
