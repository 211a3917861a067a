// Colour-shift mode: a fixed pen colour while palette entries 1..255 rotate under the trail.
#include <cstring>

#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"

int16_t rotationSteps[MAX_POINTS] = {};
int16_t penColor = 1;

namespace {

// One pass of the ring rotates the palette by this many entries.
constexpr int32_t ROTATION_PER_PASS = 254;
constexpr int16_t FIRST_ROTATED_ENTRY = 1;
constexpr int16_t ROTATED_ENTRIES = 255;

} // namespace

void buildRotationSteps(int16_t count) {
    for (int32_t j = 0; j < count; ++j) {
        // 32-bit products (up to 508,000), all non-negative: the division floors.
        const int32_t step = (j + 1) * ROTATION_PER_PASS / count - j * ROTATION_PER_PASS / count;
        rotationSteps[j] = static_cast<int16_t>(step);
    }
}

void prepareColshift() {
    const int16_t count = modeSettings[MODE_COLSHIFT].pointCount;
    for (int16_t j = 0; j < count; ++j) {
        for (int arm = 0; arm < ARM_COUNT; ++arm) {
            trailX[arm][j] = 0;
            trailY[arm][j] = 0;
        }
    }
    buildRotationSteps(count);
    setPaletteBlock(paletteMaps[MODE_COLSHIFT]);
    rotateFirst = FIRST_ROTATED_ENTRY;
    readPaletteBlock();
}

void rotateAfterPoint(int16_t slot) {
    const int16_t step = rotationSteps[slot];
    if (step == 0) {
        return;
    }
    // step is at most 127, so one wrap keeps penColor in 1..255.
    int32_t pen = penColor - step;
    if (pen < FIRST_ROTATED_ENTRY) {
        pen += ROTATED_ENTRIES;
    }
    penColor = static_cast<int16_t>(pen);
    rotatePalette(1, static_cast<uint16_t>(step));
}

void runColshift() {
    const int16_t count = modeSettings[MODE_COLSHIFT].pointCount;
    int16_t slot = 0;
    penColor = FIRST_ROTATED_ENTRY;
    do {
        sampleAndErase(slot, modeSettings[MODE_COLSHIFT].amplitudeCurve);
        drawSlot(slot, currentAngle, currentAmplitude, penColor);
        rotateAfterPoint(slot);
    } while (!advanceSlot(slot, count));
}

void resetModes() {
    std::memset(angleHistory, 0, sizeof angleHistory);
    std::memset(rotationSteps, 0, sizeof rotationSteps);
    penColor = 1;
}
