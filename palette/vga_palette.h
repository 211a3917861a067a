// VGA palette control: the DAC loaded and read through the BIOS, rotated and
// written out through its ports during the vertical retrace.
#pragma once
#include <cstdint>

#include "palette/palette_map.h"

// Input status: bit 3 set while a vertical retrace is in progress.
constexpr uint16_t VGA_INPUT_STATUS_PORT = 0x3DA;
constexpr uint8_t VGA_RETRACE_BIT = 0x08;
// DAC write index, then three data bytes per register.
constexpr uint16_t DAC_WRITE_INDEX_PORT = 0x3C8;
constexpr uint16_t DAC_DATA_PORT = 0x3C9;

// Working copy of the DAC, rotated and written out by rotatePalette.
extern PaletteMap workPalette;
// The rotated range, both ends included: rotateFirst <= rotateLast <= 255.
extern uint16_t rotateFirst;
extern uint16_t rotateLast;
// Entries written after one retrace start (>= 1; above 256 acts as 256).
extern int16_t colorsPerRetrace;

// All 256 DAC registers from `palette` at once (BIOS 1012h); no retrace wait.
void setPaletteBlock(const PaletteMap& palette);
// All 256 DAC registers into workPalette (BIOS 1017h).
void readPaletteBlock();
// Direction 0: no rotation; 1: toward lower indices; any other: toward higher
// indices; `steps` one-entry rotations of rotateFirst..rotateLast. Then all
// 256 entries of workPalette go to the DAC in bursts, one per retrace start.
void rotatePalette(int16_t direction, uint16_t steps);

// For tests: the four values as at program start.
void resetVgaPalette();
