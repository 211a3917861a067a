// Graphics start-up and plotSymmetric, the one drawing primitive of the display modes.
#include "screen/graphics.h"

#include <cstdio>

#include "platform/dos/graphics.h"

int16_t centerX = 320;
int16_t centerY = 240;

namespace {

// Coordinates are 16-bit sums and differences: the wrap is done in a wider type.
int16_t wrap16(int32_t value) {
    const uint32_t low = static_cast<uint32_t>(value) & 0xFFFFu;
    return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000 : static_cast<int32_t>(low));
}

} // namespace

int16_t detectSvga() { return SVGA_MODE_640X480X256; }

void initGraphics() {
    static_cast<void>(installuserdriver("Svga256", detectSvga));
    int16_t driver = DETECT;
    int16_t mode; // Not set: detection fills it in.
    initgraph(&driver, &mode, "");
    const int16_t code = graphresult();
    if (code != 0) {
        // Standard error is unbuffered: the line goes out at once.
        std::fputs("Error: ", stderr);
        std::fputs(grapherrormsg(code), stderr);
        std::fputs("\n", stderr);
    }
}

void plotSymmetric(int16_t x, int16_t y, int16_t colour) {
    putpixel(wrap16(centerX + x), wrap16(centerY + y), colour);
    putpixel(wrap16(centerX + x), wrap16(centerY - y), colour);
    putpixel(wrap16(centerX - x), wrap16(centerY + y), colour);
    putpixel(wrap16(centerX - x), wrap16(centerY - y), colour);
}

void resetScreen() {
    centerX = 320;
    centerY = 240;
}
