// The display modes: their numbers and the one table that says everything else about each.
#pragma once
#include <cstdint>

// Signed 16-bit: the index of a mode's row in DISPLAY_MODES.
using DisplayMode = int16_t;
constexpr DisplayMode MODE_CLOUDS = 0;
constexpr DisplayMode MODE_DEFAULT = 1;
constexpr DisplayMode MODE_COLSHIFT = 2;
constexpr int DRAWING_MODE_COUNT = 3;
// Esc: the main loop ends. Just past the drawing modes (3).
constexpr DisplayMode MODE_QUIT = DRAWING_MODE_COUNT;

struct DisplayModeRow {
    DisplayMode mode;          // its own index in DISPLAY_MODES
    const char* name;          // as the user reads it: "the clouds mode", "the clouds palette"
    int16_t key;               // the key byte that selects it; the keys do not follow the numbering
    const char* mapFile;       // its palette, read at start-up
    int16_t initialPointCount; // the trail length that loadPaletteMaps sets
    void (*prepare)();         // before each run: its palette into the DAC, and what else it needs
    void (*run)();             // its drawing loop, until a key is waiting
};

// Indexed by DisplayMode. loadPaletteMaps goes through it in this order.
extern const DisplayModeRow DISPLAY_MODES[DRAWING_MODE_COUNT];
