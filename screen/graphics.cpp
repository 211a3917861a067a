// Graphics start-up and plotSymmetric, the one drawing primitive of the display modes.
#include "screen/graphics.h"

#include <cstdio>

#include "platform/dos/graphics.h"
#include "tables/wrap16.h"

int16_t centerX = 320;
int16_t centerY = 240;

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

// Coordinates are 16-bit sums and differences, wrapping.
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
