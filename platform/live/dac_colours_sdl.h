// The DAC's 256 colours in an output's pixel format, rebuilt only when the
// DAC changed (dac_colours_sdl.cpp).
#pragma once
#include <cstdint>

#include "platform/devices/vga_dac.h"

struct SDL_PixelFormat; // SDL's, declared here so that this header needs none of SDL's

struct DacColours {
    uint32_t colours[DAC_ENTRIES] = {};
    // The entries whose colour differs from what the output shows.
    bool entryChanged[DAC_ENTRIES] = {};
    uint32_t atDacChange = 0; // dacChanges when they were built
    bool valid = false;
};

// The DAC's colours in `format` (ARGB8888 without one), and which entries
// turned since they were last built.
void rebuildColours(DacColours& table, const SDL_PixelFormat* format);

// Whether the DAC changed since `table` was built (or it never was).
bool coloursStale(const DacColours& table);
