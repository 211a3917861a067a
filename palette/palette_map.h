// Palette map files: one 256-colour palette per display mode, read at start-up.
#pragma once
#include <cstdint>

#include "modes/display_modes.h"

constexpr int PALETTE_ENTRIES = 256;
constexpr int PALETTE_BYTES = PALETTE_ENTRIES * 3;

// Entry i is bytes 3i, 3i + 1, 3i + 2: red, green, blue, 6-bit DAC intensities.
// The layout that the BIOS block service takes, with no gap.
struct PaletteMap {
    uint8_t rgb[PALETTE_BYTES];
};

constexpr int PALETTE_MAP_COUNT = DRAWING_MODE_COUNT;

// Indexed by DisplayMode (the file of each is in its row of DISPLAY_MODES);
// all zero at start, not changed after loadPaletteMaps.
extern PaletteMap paletteMaps[PALETTE_MAP_COUNT];

// Longest line a read takes (the buffer holds 80 characters with the NUL).
constexpr int MAP_LINE_BUFFER = 80;

// Fills `palette` from entry 0 upward with the lines of the named map file.
// Entries without a line keep what they held; nothing is reported.
void loadPaletteMap(const char* fileName, PaletteMap& palette);

// For tests: every palette back to zero.
void resetPaletteMaps();
