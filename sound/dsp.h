// Sound Blaster DSP access: reset and detection, one direct-mode sample at a time.
#pragma once
#include <cstdint>

// Port map of the DSP at the fixed base 0x220.
constexpr uint16_t DSP_BASE = 0x220;
constexpr uint16_t DSP_RESET_PORT = DSP_BASE + 0x6;       // write: 1 starts a reset, 0 ends it
constexpr uint16_t DSP_READ_DATA_PORT = DSP_BASE + 0xA;   // read: the byte the DSP offers
constexpr uint16_t DSP_WRITE_PORT = DSP_BASE + 0xC;       // write: command/data; read: write status
constexpr uint16_t DSP_READ_STATUS_PORT = DSP_BASE + 0xE; // read: bit 7 set while a byte waits
constexpr uint8_t DSP_STATUS_BIT = 0x80;

constexpr uint8_t DSP_DIRECT_INPUT = 0x20;
constexpr uint8_t DSP_DIRECT_OUTPUT = 0x10;
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;
constexpr uint8_t DSP_READY_BYTE = 0xAA;

constexpr uint16_t DSP_RESET_PULSE_MS = 10;
// Reads of the read status after a reset pulse before the attempt is given up.
constexpr uint16_t DSP_RESET_POLL_READS = 65535;
// Reset pulses before dspReset reports that no DSP answered.
constexpr int DSP_RESET_ATTEMPTS = 3;

// 0 when the DSP answered its reset with 0xAA, 1 otherwise (also when it never answered).
int16_t dspReset();
// One direct-mode sample, 0..255 (128 is silence); the high byte is always 0.
uint16_t dspReadSample();
// One direct-mode output sample.
void dspWriteSample(uint8_t sample);
void dspSpeakerOn();
void dspSpeakerOff();
// An empty loop of `count` passes (65,536 for 0).
void spinDelay(uint16_t count);
// The loop of spinDelay, returning how many passes it made (for tests).
uint32_t spinDelayPasses(uint16_t count);
