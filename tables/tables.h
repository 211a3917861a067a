// Figure tables: the arm vectors and the sample curves, computed once at start-up.
#pragma once
#include <cstdint>

constexpr int TABLE_SIZE = 256;
constexpr int ARM_COUNT = 3;
constexpr int16_t ARM_RADIUS = 300;

// All zero until buildTables runs, read-only afterwards.
struct FigureTables {
    int16_t armCos[ARM_COUNT][TABLE_SIZE]; // [arm][angle step]: x component
    int16_t armSin[ARM_COUNT][TABLE_SIZE]; // [arm][angle step]: y component
    int16_t angleCurve[TABLE_SIZE];        // sample -> angle step 0..243
    int16_t sigmoidCurve[TABLE_SIZE];      // sample -> amplitude 0..243
    int16_t rootCurve[TABLE_SIZE];         // sample -> amplitude 0..169
};

extern FigureTables figureTables;

// The members by their own names, so readers index them directly.
inline int16_t (&armCos)[ARM_COUNT][TABLE_SIZE] = figureTables.armCos;
inline int16_t (&armSin)[ARM_COUNT][TABLE_SIZE] = figureTables.armSin;
inline int16_t (&angleCurve)[TABLE_SIZE] = figureTables.angleCurve;
inline int16_t (&sigmoidCurve)[TABLE_SIZE] = figureTables.sigmoidCurve;
inline int16_t (&rootCurve)[TABLE_SIZE] = figureTables.rootCurve;

// ANGLE_SPAN / 6 rounded to a 32-bit float, as buildTables uses it.
float phaseOffsetValue();

// Fills the nine tables. Called once by main.
void buildTables();

// For tests: all tables back to zero, as at program start.
void resetTables();
