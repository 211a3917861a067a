// The emulated VGA DAC: 256 colour registers of three 6-bit values.
#pragma once
#include <cstdint>

constexpr int DAC_ENTRIES = 256;

// Register i is bytes 3i, 3i + 1, 3i + 2: red, green, blue, 0..63.
extern uint8_t dacRegisters[DAC_ENTRIES * 3];

// Counts every change of the registers, so a display can tell whether the
// palette moved since it last looked.
extern uint32_t dacChanges;

// 6-bit DAC intensity to 8 bits, the full range: (v << 2) | (v >> 4).
inline uint8_t expandDacLevel(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Claims ports 0x3C8, 0x3C9 and 0x3DA.
void attachDac();
// All registers 0, write index 0 (for tests).
void resetDac();
