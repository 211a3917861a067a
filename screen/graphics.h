// Graphics start-up through the BGI kernel and "Svga256", and the four-fold mirrored plot.
#pragma once
#include <cstdint>

// The centre of the 640 x 480 screen; nothing changes them while the program runs.
extern int16_t centerX;
extern int16_t centerY;

// The driver's 640 x 480 mode with 256 colours.
constexpr int16_t SVGA_MODE_640X480X256 = 2;

// The detect callback of "Svga256": tests no hardware, always mode 2.
int16_t detectSvga();

// Installs "Svga256" and opens the screen; on failure one "Error: " line on
// standard error, and nothing else.
void initGraphics();

// Four pixels in this order: (cx + x, cy + y), (cx + x, cy - y), (cx - x, cy + y),
// (cx - x, cy - y), each coordinate a 16-bit sum; the low 8 bits of colour show.
void plotSymmetric(int16_t x, int16_t y, int16_t colour);

// For tests: the centre back to (320, 240).
void resetScreen();
