// VGA palette control: BIOS block load and read-back, rotation of a range,
// and the upload in bursts that each begin at a vertical retrace start.
#include "palette/vga_palette.h"

#include <cstring>

#include "platform/dos/bios.h"
#include "platform/dos/dos.h"
#include "platform/dos/ports.h"

PaletteMap workPalette = {};
uint16_t rotateFirst = 0;
uint16_t rotateLast = 255;
int16_t colorsPerRetrace = 255;

namespace {

constexpr uint16_t ALL_ENTRIES = PALETTE_ENTRIES;

void copyEntry(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 3); }

uint8_t* entryAt(uint16_t index) { return &workPalette.rgb[3u * index]; }

void rotateDown(uint16_t first, uint16_t last) {
    uint8_t setAside[3];
    copyEntry(setAside, entryAt(first));
    for (uint16_t i = first; i < last; ++i) {
        copyEntry(entryAt(i), entryAt(static_cast<uint16_t>(i + 1u)));
    }
    copyEntry(entryAt(last), setAside);
}

void rotateUp(uint16_t first, uint16_t last) {
    uint8_t setAside[3];
    copyEntry(setAside, entryAt(last));
    for (uint16_t i = last; i > first; --i) {
        copyEntry(entryAt(i), entryAt(static_cast<uint16_t>(i - 1u)));
    }
    copyEntry(entryAt(first), setAside);
}

// Lets a retrace under way pass, then waits for the start of the next one.
void waitForRetraceStart() {
    while ((inportb(VGA_INPUT_STATUS_PORT) & VGA_RETRACE_BIT) != 0) {}
    while ((inportb(VGA_INPUT_STATUS_PORT) & VGA_RETRACE_BIT) == 0) {}
}

void uploadWorkPalette() {
    uint16_t index = 0;
    while (index < ALL_ENTRIES) {
        int32_t count = colorsPerRetrace;
        if (count > ALL_ENTRIES - index) {
            count = ALL_ENTRIES - index;
        }
        waitForRetraceStart();
        disable();
        // index is below 256 here, so the DAC index fits its byte.
        outportb(DAC_WRITE_INDEX_PORT, static_cast<uint8_t>(index));
        const uint32_t end = 3u * (index + static_cast<uint32_t>(count));
        for (uint32_t byte = 3u * index; byte < end; ++byte) {
            outportb(DAC_DATA_PORT, workPalette.rgb[byte]);
        }
        enable();
        index = static_cast<uint16_t>(index + count);
    }
}

} // namespace

void setPaletteBlock(const PaletteMap& palette) { biosSetDacBlock(0, ALL_ENTRIES, palette.rgb); }

void readPaletteBlock() { biosReadDacBlock(0, ALL_ENTRIES, workPalette.rgb); }

void rotatePalette(int16_t direction, uint16_t steps) {
    if (direction != 0 && rotateFirst != rotateLast) {
        for (uint32_t step = 0; step < steps; ++step) {
            if (direction == 1) {
                rotateDown(rotateFirst, rotateLast);
            } else {
                rotateUp(rotateFirst, rotateLast);
            }
        }
    }
    uploadWorkPalette();
}

void resetVgaPalette() {
    std::memset(&workPalette, 0, sizeof workPalette);
    rotateFirst = 0;
    rotateLast = 255;
    colorsPerRetrace = 255;
}
