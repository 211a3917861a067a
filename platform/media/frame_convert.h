// Screens of palette indices turned into the colours a video file stores.
//
// A frame is 640 x 480 bytes, each an index into the DAC's 256 colours, so a
// colour conversion is done once per palette entry (when the DAC moves) and
// a pixel costs three table lookups. Between frames usually few pixels
// change, so the planes are kept and only what changed is converted again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/devices/vga_dac.h"

// BT.601 studio range (Y 16..235, Cb and Cr 16..240) of every DAC entry,
// from its 6-bit levels expanded to 8 bits.
struct YuvPalette {
    uint8_t y[DAC_ENTRIES];
    uint8_t u[DAC_ENTRIES];
    uint8_t v[DAC_ENTRIES];
};

struct YuvPlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

// One colour: 8-bit red, green and blue to studio-range Y, Cb, Cr.
void rgbToYuv601(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v);

// The table of all 256 registers (bytes 3i, 3i + 1, 3i + 2; the top two bits
// of each byte are ignored, as the DAC ignores them).
void buildYuvPalette(const uint8_t* dacRegisters, YuvPalette& palette);

// What a new palette means for the pixels already converted.
enum class PaletteChange {
    None,           // same colours: only pixels whose index changed
    KeepsEntryZero, // entry 0 kept its colour: unchanged runs of index 0 stay valid
    All,            // everything is converted again
};

// Compares the palette the planes were made with against the new one.
PaletteChange comparePalettes(const YuvPalette& before, const YuvPalette& after);

// Every pixel, through the table.
void convertFrameYuv(const uint8_t* pixels, size_t count, const YuvPalette& palette, const YuvPlanes& planes);

// Brings planes made from `previous` (the indices they show) up to `pixels`
// and the new palette, converting only what `change` says may differ, and
// leaves `previous` equal to `pixels`. The result is always what
// convertFrameYuv would give.
void updateFrameYuv(const uint8_t* pixels, uint8_t* previous, size_t count, const YuvPalette& palette,
                    PaletteChange change, const YuvPlanes& planes);
