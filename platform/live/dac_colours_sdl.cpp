// The DAC's colours in an output's pixel format (SDL2), for both present paths.
#include "platform/live/dac_colours_sdl.h"

#include <SDL.h>

void rebuildColours(DacColours& table, const SDL_PixelFormat* format) {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        const uint32_t colour = format != nullptr
                                    ? SDL_MapRGB(format, c.red, c.green, c.blue)
                                    : 0xFF000000u | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
        // Compared before the old colour is overwritten below. A table not yet valid marks every
        // entry, even one whose colour equals the initial 0. Each rebuild replaces these flags, so
        // they must be used before the next.
        table.entryChanged[i] = !table.valid || colour != table.colours[i];
        table.colours[i] = colour;
    }
    table.atDacChange = dacChanges;
    table.valid = true;
}

// Tests for a different count, not a greater one.
bool coloursStale(const DacColours& table) { return !table.valid || table.atDacChange != dacChanges; }
