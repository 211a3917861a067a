// For tests: the headless machine without a command line.
#pragma once
#include <cstddef>
#include <cstdint>

// Resets every device (port bus, DAC, graphics kernel, key buffer, clock,
// stats) and starts the headless machine with the given samples as the
// card's input: the DSP is attached and answers its reset. With count 0 and
// samples null there is no input and the DSP is absent.
void startTestMachine(const uint8_t* samples, size_t count, uint32_t sampleRateHz = 48000);

// Queues key bytes at the current time, as if typed now.
void typeTestKeys(const uint8_t* bytes, size_t count);

// Index of the next input sample the DSP will convert (c of the clock rules).
size_t testSamplesConsumed();
