// The level of the sound card's input: a gain between the audio source and
// the DSP, and a watch for an input that stays silent.
//
// The gain works on the wide sample, before the card's 8-bit conversion
// (the 16-bit value whose high byte plus 128 is the card sample), so that a
// quiet source keeps its detail; a source that only has card samples gives
// (sample - 128) * 256. The deviation from silence is multiplied by the gain
// and clipped to the 16-bit range, so the card sample stays within 0..255. The gain is fixed (--gain X, 0.25 to 16) or
// automatic
// (--auto-gain): a peak follower with an instant attack and a slow release,
// on the machine's clock, sets the gain that brings the peaks to a set level,
// never below 1 and at most 16. Both depend only on the samples and the times
// they are read at, so on the virtual clock a run is repeatable bit for bit.
// At gain 1 with no automatic gain a sample passes through untouched.
#pragma once
#include <cstdint>

#include "platform/machine/clock.h"

// Gains are in 1/256 steps.
constexpr uint16_t GAIN_UNITY = 256;
constexpr uint16_t GAIN_MIN = 64;   // 0.25
constexpr uint16_t GAIN_MAX = 4096; // 16

// The automatic gain aims the peaks at this deviation from 128 (3/4 of full scale).
constexpr uint16_t AUTO_GAIN_TARGET = 96;
// Peaks within this many steps of 128 are silence: the automatic gain leaves
// them at gain 1 rather than amplify the noise floor, and the silence watch
// counts them as no sound.
constexpr uint16_t SILENCE_STEPS = 2;

// Back to power-on: gain 1, not automatic, no sample seen.
void resetInputLevel();
// Fixed gain (clamped to GAIN_MIN..GAIN_MAX), or automatic.
void setFixedGain(uint16_t gain);
void setAutomaticGain();

// The card sample of a wide one, and the wide one of a card sample.
inline uint8_t cardSample(int16_t wide) { return static_cast<uint8_t>((int32_t{wide} + 32768) >> 8); }
inline int16_t wideSample(uint8_t card) { return static_cast<int16_t>((int32_t{card} - 128) * 256); }

// One wide sample from the source, read at `now`: the watch sees it, the gain
// applies, and the card sample comes out.
uint8_t levelSample(int16_t wide, Ticks now);

// The gain in force (the automatic one's present value) and whether it is automatic.
uint16_t currentGain();
bool gainIsAutomatic();
// Ctrl+Up / Ctrl+Down: the next gain up or down a ladder of 3 dB steps from
// the present one; from automatic gain this fixes the gain.
void stepGain(int direction);

// Since when every sample has been within SILENCE_STEPS of 128 (the first
// sample's time at the start); whether any sample has been read.
Ticks silentSince();
bool inputSeen();

// Puts the level stage between audioSource and the DSP (once; nothing to do
// without a source). `wideSource`, when given, reads the same sample as
// audioSource does, wide; `sampleTime`, when given, says when the source
// read its last sample (else the stage reads the machine's clock).
void insertInputLevel(int16_t (*wideSource)(), Ticks (*sampleTime)() = nullptr);
