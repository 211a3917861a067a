// Point trails and the drawing step that the three display modes share.
#pragma once
#include <cstdint>

#include "modes/mode_settings.h"
#include "tables/tables.h"

// The points still on screen: per arm a ring of MAX_POINTS offset pairs 0..255
// from the centre. Shared by all modes, not cleared when a loop starts.
struct TrailBuffer {
    int16_t trailX[ARM_COUNT][MAX_POINTS];
    int16_t trailY[ARM_COUNT][MAX_POINTS];
};

extern TrailBuffer trailBuffer;
inline int16_t (&trailX)[ARM_COUNT][MAX_POINTS] = trailBuffer.trailX;
inline int16_t (&trailY)[ARM_COUNT][MAX_POINTS] = trailBuffer.trailY;

// The angle index (0..243) and the amplitude of the iteration's newest point.
extern int16_t currentAngle;
extern int16_t currentAmplitude;

// entry x amplitude as 16-bit integers; the low 16 bits of the product, read
// unsigned, shifted right by 8: always 0..255. The wrap is what the screen shows.
int16_t pointOffset(int16_t entry, int16_t amplitude);

// Plots the three stored pairs of `slot` in colour 0, arms 0, 1, 2.
void eraseSlot(int16_t slot);

// For arms 0, 1, 2: the offsets at `angle` scaled by `amplitude`, stored at `slot`
// and plotted in `colour`.
void drawSlot(int16_t slot, int16_t angle, int16_t amplitude, int16_t colour);

// Steps 1 to 3 of the drawing step: the first sample gives currentAngle, the
// slot is erased, the second sample gives currentAmplitude through `curve`.
void sampleAndErase(int16_t slot, const int16_t* curve);

// Steps 6 and 7: the slot advances (0 on reaching `count`); true when a key is waiting.
bool advanceSlot(int16_t& slot, int16_t count);

// For tests: the buffer and the current values back to zero.
void resetTrails();
