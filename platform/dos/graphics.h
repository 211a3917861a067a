// The graphics kernel: a 640 x 480 screen of 8-bit palette indices.
//
// initgraph opens the display (a window live, a frame buffer headless); on
// failure graphresult gives a negative code and grapherrormsg its text, and
// the kernel stays in its not-open state, in which cleardevice and putpixel
// print the kernel's message on standard output and end the process (255).
#pragma once
#include <cstdint>

constexpr int16_t DETECT = 0;

constexpr int16_t GRAPHICS_OK = 0;
constexpr int16_t GRAPHICS_NOT_INITIALIZED = -1;
constexpr int16_t GRAPHICS_NO_DISPLAY = -2;
constexpr int16_t GRAPHICS_NO_DRIVER = -3;
constexpr int16_t GRAPHICS_INVALID_MODE = -10;

using DetectCallback = int16_t (*)();

// Adds a driver to the kernel's table; returns its driver number.
int16_t installuserdriver(const char* name, DetectCallback detect);
// With *driver == DETECT the installed drivers' callbacks choose the driver and mode.
void initgraph(int16_t* driver, int16_t* mode, const char* pathToDriver);
// The result of the last operation: 0, or a negative error code. Reading it resets it to 0.
int16_t graphresult();
const char* grapherrormsg(int16_t code);
void cleardevice();
// Clipped to the screen; keeps the low 8 bits of colour.
void putpixel(int16_t x, int16_t y, int16_t colour);
// Back to the text console: the window closes.
void closegraph();
