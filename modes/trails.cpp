// Point trails: the 16-bit offset arithmetic, erasing and drawing one ring slot.
#include "modes/trails.h"

#include <cstring>

#include "platform/dos/conio.h"
#include "screen/graphics.h"
#include "sound/dsp.h"

TrailBuffer trailBuffer = {};
int16_t currentAngle = 0;
int16_t currentAmplitude = 0;

int16_t pointOffset(int16_t entry, int16_t amplitude) {
    const int32_t product = static_cast<int32_t>(entry) * static_cast<int32_t>(amplitude);
    // The 16-bit multiply keeps only the low half, unsigned: negative or large
    // products wrap on purpose.
    const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(product) & 0xFFFFu);
    // Example: entry -3 with amplitude 100 gives -300, whose low half is 65236, and the result is
    // 254.
    return static_cast<int16_t>(low >> 8);
}

void eraseSlot(int16_t slot) {
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        plotSymmetric(trailX[arm][slot], trailY[arm][slot], 0);
    }
}

void drawSlot(int16_t slot, int16_t angle, int16_t amplitude, int16_t colour) {
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        const int16_t x = pointOffset(armCos[arm][angle], amplitude);
        // Stored as plotted, so eraseSlot can hit the same pixels one ring pass later, whatever
        // the angle and amplitude are by then.
        trailX[arm][slot] = x;
        const int16_t y = pointOffset(armSin[arm][angle], amplitude);
        trailY[arm][slot] = y;
        plotSymmetric(x, y, colour);
    }
}

void sampleAndErase(int16_t slot, const int16_t* curve) {
    currentAngle = angleCurve[dspReadSample()];
    // Must precede drawSlot, which overwrites the old offsets that this erase needs.
    eraseSlot(slot);
    currentAmplitude = curve[dspReadSample()];
}

bool advanceSlot(int16_t& slot, int16_t count) {
    slot = static_cast<int16_t>(slot + 1);
    // Tests equality only, so slot must come in below count: with count 2000, 1999 wraps to 0.
    if (slot == count) {
        slot = 0;
    }
    // kbhit leaves the key in the buffer for a later read.
    return kbhit() != 0;
}

void resetTrails() {
    // Clears trailX and trailY too, as both are references into this buffer.
    std::memset(&trailBuffer, 0, sizeof trailBuffer);
    currentAngle = 0;
    currentAmplitude = 0;
}
