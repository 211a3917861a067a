// The three drawing loops and the colour-shift preparation.
#pragma once
#include <cstdint>

#include "modes/mode_settings.h"

// Clouds mode: each point in the colour of its slot number.
// Loads clouds.map into the DAC; the trails stay as the last run left them.
void prepareClouds();
void runClouds();

// Default mode: echoes of earlier angles in four fixed colours.
constexpr int ANGLE_HISTORY_SIZE = 8;
// angleHistory[k]: the angle of k + 1 iterations before the present one.
extern int16_t angleHistory[ANGLE_HISTORY_SIZE];

// Marks the phase that draws this iteration's own angle.
constexpr int16_t ECHO_NOW = -1;
struct EchoPhase {
    int16_t historyIndex; // index into angleHistory, or ECHO_NOW
    int16_t colour;
};
constexpr int ECHO_PHASE_COUNT = 4;
// Indexed by the slot modulo 4.
extern const EchoPhase echoPhases[ECHO_PHASE_COUNT];
// Loads default.map into the DAC; the trails stay as the last run left them.
void prepareDefault();
void runDefault();

// Colour-shift mode.
// Entry j: palette entries to rotate by after the point of slot j.
extern int16_t rotationSteps[MAX_POINTS];
// Palette index of the new points, 1..255.
extern int16_t penColor;
// Fills rotationSteps[0..count-1] so that they add up to 254.
void buildRotationSteps(int16_t count);
// Clears the trail slots in use, builds the steps, loads colshift.map into the
// DAC, sets rotateFirst to 1 and reads the DAC back into workPalette.
void prepareColshift();
// The follow-up after the point of `slot`: penColor moves down by the slot's
// step (within 1..255) and the palette rotates by it, when it is not 0.
void rotateAfterPoint(int16_t slot);
void runColshift();

// For tests: the modes' own state as at program start.
void resetModes();
