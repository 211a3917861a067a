// The graphics kernel's screen memory, read by the display and the frame writers.
#pragma once
#include <cstdint>

constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT = 480;
constexpr int FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;

// One byte per pixel, row by row: the palette index.
extern uint8_t framePixels[FRAME_PIXELS];

// Whether initgraph succeeded and closegraph has not been called since.
bool graphicsOpen();

// Back to the state at boot (for tests): closed, all pixels 0, no drivers.
void resetGraphics();
