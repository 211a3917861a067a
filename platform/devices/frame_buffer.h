// The graphics kernel's screen memory, read by the display and the frame writers.
#pragma once
#include <cstdint>

constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT = 480;
constexpr int FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;

// One byte per pixel, row by row: the palette index.
extern uint8_t framePixels[FRAME_PIXELS];

// Which groups of FRAME_GROUP pixels (eight of a row, from a multiple of
// eight) were written since the window last showed them (non-zero: written).
// Every write into framePixels marks its group; the window's present converts
// the marked groups and clears the marks. Pixel p is in group p / FRAME_GROUP.
constexpr int FRAME_GROUP = 8;
constexpr int FRAME_GROUPS = FRAME_PIXELS / FRAME_GROUP;
static_assert(FRAME_WIDTH % FRAME_GROUP == 0, "whole groups a row");
extern uint8_t frameGroupsWritten[FRAME_GROUPS];

// Whether initgraph succeeded and closegraph has not been called since.
bool graphicsOpen();

// Back to the state at boot (for tests): closed, all pixels 0, no drivers.
void resetGraphics();
