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

// One register as the screen shows it, 8 bits per component.
struct DacColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Register `index` of a copy of the registers (bytes 3i, 3i + 1, 3i + 2) in
// 8-bit colour: the window, the pictures and the video files all convert
// through this. The top two bits of a byte are ignored, as the DAC ignores
// them.
inline DacColour dacColour(const uint8_t* registers, int index) {
    constexpr uint8_t LEVEL_MASK = 0x3F;
    const uint8_t* rgb = registers + 3 * index;
    return {expandDacLevel(static_cast<uint8_t>(rgb[0] & LEVEL_MASK)),
            expandDacLevel(static_cast<uint8_t>(rgb[1] & LEVEL_MASK)),
            expandDacLevel(static_cast<uint8_t>(rgb[2] & LEVEL_MASK))};
}

// Claims ports 0x3C8, 0x3C9 and 0x3DA.
void attachDac();
// All registers 0, write index 0 (for tests).
void resetDac();
