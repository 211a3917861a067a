// Point trails: pointOffset's worked table, erasing and drawing a slot, the slot's ring.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <cstring>
#include <vector>

#include "modes/trails.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/port_bus.h"
#include "screen/graphics.h"
#include "sound/dsp.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

// One worked row: a table entry, an amplitude and the offset expected from the two.
struct OffsetCase {
    int16_t entry, amplitude, offset;
};

class PointOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

// Only the low 16 bits of the product count, read as unsigned, and the top byte of those is the
// offset. So 300 * 218 = 65400 gives 255, while 300 * 219 = 65700 wraps to 164 and gives 0. A
// negative entry wraps as well: -149 * 100 = -14900 becomes 50636 and gives 197, where a
// sign-keeping shift would give -59.
TEST_P(PointOffsetTest, LowSixteenBitsOfTheProductShiftedRightByEight) {
    EXPECT_EQ(pointOffset(GetParam().entry, GetParam().amplitude), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, PointOffsetTest,
                         ::testing::Values(OffsetCase{300, 200, 234}, OffsetCase{300, 218, 255},
                                           OffsetCase{300, 219, 0}, OffsetCase{300, 243, 28},
                                           OffsetCase{-149, 100, 197}, OffsetCase{-3, 122, 254}, OffsetCase{300, 0, 0},
                                           OffsetCase{-149, 0, 0}, OffsetCase{0, 0, 0}, OffsetCase{0, 243, 0},
                                           OffsetCase{-1, 1, 255}, OffsetCase{256, 1, 1}));

// Tries each pair in the ranges instead of samples, since the wrap makes the result jump and the
// extremes alone prove nothing. ASSERT stops at the first bad pair, which avoids a flood of
// failures.
TEST(PointOffset, AlwaysWithin0To255) {
    for (int entry = -149; entry <= 300; ++entry) {
        for (int amplitude = 0; amplitude <= 243; ++amplitude) {
            const int16_t offset = pointOffset(static_cast<int16_t>(entry), static_cast<int16_t>(amplitude));
            ASSERT_GE(offset, 0);
            ASSERT_LE(offset, 255);
        }
    }
}

class TrailsTest : public ::testing::Test {
protected:
    // No input samples are needed: these tests call the slot functions directly, or bring their
    // own DSP.
    void SetUp() override { startProgramOnTestMachine(nullptr, 0); }
    static uint8_t pixel(int x, int y) { return framePixels[y * FRAME_WIDTH + x]; }
    // Counts over the whole frame, so a stray pixel is noticed as well as a missing one.
    static int countColour(uint8_t colour) {
        int n = 0;
        for (uint8_t p : framePixels) n += p == colour ? 1 : 0;
        return n;
    }
};

// Three arms with four mirror images each make 12 pixels, and a count of exactly 12 also shows
// that none coincide. The neighbouring slots 4 and 6 must stay at zero.
TEST_F(TrailsTest, DrawSlotStoresAndPlotsEachArm) {
    drawSlot(5, 122, 122, 77);
    const int16_t expected[ARM_COUNT][2] = {{125, 68}, {2, 142}, {122, 73}};
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        SCOPED_TRACE(arm);
        EXPECT_EQ(trailX[arm][5], expected[arm][0]);
        EXPECT_EQ(trailY[arm][5], expected[arm][1]);
        const int x = expected[arm][0], y = expected[arm][1];
        EXPECT_EQ(pixel(320 + x, 240 + y), 77);
        EXPECT_EQ(pixel(320 + x, 240 - y), 77);
        EXPECT_EQ(pixel(320 - x, 240 + y), 77);
        EXPECT_EQ(pixel(320 - x, 240 - y), 77);
    }
    EXPECT_EQ(countColour(77), 12);
    EXPECT_EQ(trailX[0][4], 0);
    EXPECT_EQ(trailX[0][6], 0);
}

// With amplitude 0 all the products are 0, so the mirror images of all three arms fall on the one
// pixel at 320, 240.
TEST_F(TrailsTest, AmplitudeZeroPutsEveryPointOnTheCentre) {
    drawSlot(0, 100, 0, 9);
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        EXPECT_EQ(trailX[arm][0], 0);
        EXPECT_EQ(trailY[arm][0], 0);
    }
    EXPECT_EQ(pixel(320, 240), 9);
    EXPECT_EQ(countColour(9), 1);
}

// The slot is filled by hand, so the test depends on eraseSlot and not on drawSlot. Of the sixteen
// pixels plotted in 99, only the four of the extra point remain; one of them is at 320 + 70, 240 +
// 80.
TEST_F(TrailsTest, EraseSlotPlotsTheStoredPairsInColourZeroAndKeepsThem) {
    const int16_t pairs[ARM_COUNT][2] = {{10, 20}, {30, 40}, {50, 60}};
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        trailX[arm][7] = pairs[arm][0];
        trailY[arm][7] = pairs[arm][1];
        plotSymmetric(pairs[arm][0], pairs[arm][1], 99);
    }
    plotSymmetric(70, 80, 99); // not in the slot
    eraseSlot(7);
    EXPECT_EQ(countColour(99), 4);
    EXPECT_EQ(pixel(390, 320), 99);
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        EXPECT_EQ(trailX[arm][7], pairs[arm][0]);
        EXPECT_EQ(trailY[arm][7], pairs[arm][1]);
    }
}

// Three laps for each count, so the wrap is crossed repeatedly: with count 3 the slot runs 0, 1,
// 2, 0. The check precedes the advance, which makes 0 the required start.
TEST_F(TrailsTest, SlotRunsThroughTheRingAndNeverReachesTheCount) {
    for (const int16_t count : std::initializer_list<int16_t>{2, 3, 7, 2000}) {
        int16_t slot = 0;
        for (int i = 0; i < 3 * count; ++i) {
            ASSERT_EQ(slot, i % count);
            advanceSlot(slot, count);
        }
    }
}

// A DSP that notes, at each sample it hands over, whether the slot's old
// point is still on screen.
std::vector<bool> oldPointShownAtSample;
// The first value becomes the angle and the second the amplitude; they differ so that a swap would
// show.
const uint8_t STEP_SAMPLES[2] = {128, 200};

// The number of notes taken so far selects the sample, so the list must be emptied before a run.
// The pixel looked at is the lower right image of the point 10, 20. The status port answers with
// bit 7 set, the Sound Blaster's sign that data is waiting, so a polling reader goes on at once.
uint8_t notingDspRead(uint16_t port) {
    if (port == DSP_READ_DATA_PORT) {
        const size_t n = oldPointShownAtSample.size();
        oldPointShownAtSample.push_back(framePixels[(240 + 20) * FRAME_WIDTH + 320 + 10] == 99);
        return STEP_SAMPLES[n % 2];
    }
    return port == DSP_READ_STATUS_PORT ? 0xFF : 0x7F;
}

void ignoreDspWrite(uint16_t, uint8_t) {}

// The ports are released first so that the DSP range can be handed to the noting handlers, and
// again afterwards so that they do not stay claimed. The expected list has exactly two entries,
// which also fixes the number of samples read per step.
TEST_F(TrailsTest, FirstSampleBeforeTheEraseSecondAfter) {
    releaseAllPorts();
    claimPorts(DSP_BASE, DSP_BASE + 0xF, notingDspRead, ignoreDspWrite);
    oldPointShownAtSample.clear();
    trailX[0][3] = 10;
    trailY[0][3] = 20;
    plotSymmetric(10, 20, 99);
    sampleAndErase(3, rootCurve);
    releaseAllPorts();
    EXPECT_EQ(oldPointShownAtSample, (std::vector<bool>{true, false}));
    EXPECT_EQ(currentAngle, angleCurve[128]);
    EXPECT_EQ(currentAmplitude, rootCurve[200]);
}

// Works without the fixture, so the values written here are the only set-up. They include the last
// slot used of arm 2 and the first of arm 0, so a partial clear would be seen.
TEST(TrailsStart, ResetClearsTheBuffer) {
    trailX[2][1999] = 5;
    trailY[0][0] = 6;
    currentAngle = 7;
    currentAmplitude = 8;
    resetTrails();
    EXPECT_EQ(trailX[2][1999], 0);
    EXPECT_EQ(trailY[0][0], 0);
    EXPECT_EQ(currentAngle, 0);
    EXPECT_EQ(currentAmplitude, 0);
    // Arm 0's ring first, then arm 1's, then arm 2's.
    EXPECT_EQ(&trailX[1][0] - &trailX[0][0], MAX_POINTS);
}

} // namespace
