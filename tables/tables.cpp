// Table builder: the nine figure tables in extended precision, truncated to 16 bits.
#include "tables/tables.h"

#include <cmath>
#include <cstring>

#include "tables/wrap16.h"

FigureTables figureTables = {};

namespace {

// 6.283185 as a 32-bit float: slightly below 2 pi, and the tables depend on it.
constexpr float ANGLE_SPAN = 6.283185f;
constexpr float PHASE_DIVISOR = 6.0f;
// 6 x 255, exact in 32-bit floats.
constexpr float ANGLE_STEP_DIVISOR = 6.0f * 255.0f;
constexpr float SAMPLE_SCALE = 255.0f;

// The curve constants keep the precision of the original: some are 32-bit
// floats, some doubles, and that changes the results.
constexpr float SIGMOID_CENTRE = 0.5f;
constexpr double SIGMOID_SLOPE = -3.0;
constexpr double SIGMOID_OFFSET = 0.18;
constexpr float SIGMOID_GAIN = 1.5f;
constexpr double ROOT_CENTRE = 0.4;
constexpr double ROOT_FLOOR = 0.09;
constexpr double ROOT_OFFSET = 0.3;
constexpr float ROOT_GAIN = 1.25f;

using Extended = long double;

// Truncation toward zero, then the low 16 bits of the integer as a signed value.
int16_t toEntry(Extended value) { return wrap16(static_cast<long long>(value)); }

// The math functions take their argument rounded to double; their results are
// used as they come.
Extended cosOf(Extended angle) { return std::cos(static_cast<double>(angle)); }
Extended sinOf(Extended angle) { return std::sin(static_cast<double>(angle)); }
Extended expOf(Extended value) { return std::exp(static_cast<double>(value)); }
Extended sqrtOf(Extended value) { return std::sqrt(static_cast<double>(value)); }

} // namespace

float phaseOffsetValue() {
    return static_cast<float>(static_cast<Extended>(ANGLE_SPAN) / static_cast<Extended>(PHASE_DIVISOR));
}

void buildTables() {
    const Extended phaseOffset = phaseOffsetValue();
    const Extended radius = ARM_RADIUS;
    for (int k = 0; k < TABLE_SIZE; ++k) {
        const Extended step = static_cast<Extended>(k);
        const Extended theta = (step * static_cast<Extended>(ANGLE_SPAN)) / static_cast<Extended>(ANGLE_STEP_DIVISOR);

        figureTables.armCos[0][k] = toEntry(radius * cosOf(theta));
        figureTables.armSin[0][k] = toEntry(radius * sinOf(theta));
        const Extended arm1 = theta + phaseOffset;
        figureTables.armCos[1][k] = toEntry(radius * cosOf(arm1));
        figureTables.armSin[1][k] = toEntry(radius * sinOf(arm1));
        const Extended arm2 = phaseOffset - theta;
        figureTables.armCos[2][k] = toEntry(radius * cosOf(arm2));
        figureTables.armSin[2][k] = toEntry(radius * sinOf(arm2));

        const Extended x = static_cast<float>(step / static_cast<Extended>(SAMPLE_SCALE));

        const Extended e = expOf((x - static_cast<Extended>(SIGMOID_CENTRE)) * static_cast<Extended>(SIGMOID_SLOPE));
        const Extended s = 1.0L / (1.0L + e);
        const Extended v = ((s - static_cast<Extended>(SIGMOID_OFFSET)) * static_cast<Extended>(SIGMOID_GAIN)) *
                           static_cast<Extended>(SAMPLE_SCALE);
        figureTables.angleCurve[k] = toEntry(v);
        figureTables.sigmoidCurve[k] = toEntry(v);

        const Extended r =
            sqrtOf(std::fabs(x - static_cast<Extended>(ROOT_CENTRE)) + static_cast<Extended>(ROOT_FLOOR));
        figureTables.rootCurve[k] =
            toEntry(((r - static_cast<Extended>(ROOT_OFFSET)) * static_cast<Extended>(ROOT_GAIN)) *
                    static_cast<Extended>(SAMPLE_SCALE));
    }
}

void resetTables() { std::memset(&figureTables, 0, sizeof figureTables); }
