// For tests: the program's state as at start-up, on the headless test machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

// Every module of the program back to its start value.
inline void resetProgram() {
    resetTables();
    resetControl();
    resetTrails();
    resetModes();
    resetVgaPalette();
    resetPaletteMaps();
    resetScreen();
}

// The test machine with `samples` as its input, the program reset, the
// tables built and graphics open: ready to prepare and run a mode.
inline void startProgramOnTestMachine(const uint8_t* samples, size_t count, uint32_t rateHz = 48000) {
    startTestMachine(samples, count, rateHz);
    resetProgram();
    buildTables();
    initGraphics();
}
