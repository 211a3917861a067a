// The settings of each display mode, which the keys change and the drawing loops read.
#pragma once
#include <cstdint>

#include "modes/display_modes.h"

// What Up and Down change in a mode.
constexpr int16_t ADJUST_COUNT = 0;
constexpr int16_t ADJUST_CURVE = 1;

// Trail length in points per arm.
constexpr int16_t MIN_POINTS = 2;
constexpr int16_t MAX_POINTS = 2000;

struct ModeSettings {
    int16_t adjustTarget;          // ADJUST_COUNT or ADJUST_CURVE
    int16_t pointCount;            // MIN_POINTS..MAX_POINTS once set at start-up
    const int16_t* amplitudeCurve; // sigmoidCurve or rootCurve
};

// One record per drawing mode, indexed by DisplayMode; zero at program start.
extern ModeSettings modeSettings[DRAWING_MODE_COUNT];
