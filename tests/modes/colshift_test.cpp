// Colour-shift mode: rotationSteps for every count, penColor sequences, the preparation and one run.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <cstring>
#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/conio.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

// Checks the colour-shift mode from its arithmetic up: the table of rotation steps per slot, the
// pen that moves along with the rotating palette, and one whole run. A pass over all slots turns
// the 255 entries 1 to 255 by 254 places, one short of a full circle, so a slot's pen moves on by
// one with the next pass. The fixture starts the test machine and gives the mode a palette of
// distinct entries; prepareColshift() then loads that palette and clears the ring before points
// are rotated or a run starts.
TEST(RotationSteps, PropertiesForEveryCount) {
    for (int count = MIN_POINTS; count <= MAX_POINTS; ++count) {
        SCOPED_TRACE(count);
        buildRotationSteps(static_cast<int16_t>(count));
        int sum = 0, ones = 0;
        for (int j = 0; j < count; ++j) {
            const int16_t step = rotationSteps[j];
            sum += step;
            ones += step == 1 ? 1 : 0;
            ASSERT_GE(step, 0);
            ASSERT_LE(step, 127);
            // 254 / count is at least 1 up to 254 points, so no slot may leave the palette still
            // there. From 254 on it is at most 1, and at 254 itself both checks hold, which forces
            // every step to 1.
            if (count <= 254) {
                ASSERT_GE(step, 1) << j;
            }
            if (count >= 254) {
                ASSERT_LE(step, 1) << j;
            }
            // Two points share the 254 places as 127 + 127; three already get only 84 or 85 each.
            if (step == 127) {
                ASSERT_EQ(count, 2);
            }
        }
        ASSERT_EQ(sum, 254);
        if (count >= 254) {
            ASSERT_EQ(ones, 254);
        }
    }
}

// Rebuilds the shared rotationSteps and copies its first n entries; n must not exceed count, or
// the tail does not belong to this count.
std::vector<int16_t> stepsFor(int16_t count, int n) {
    buildRotationSteps(count);
    return std::vector<int16_t>(rotationSteps, rotationSteps + n);
}

TEST(RotationSteps, EdgeCases) {
    EXPECT_EQ(stepsFor(2, 2), (std::vector<int16_t>{127, 127}));
    // The steps are the differences of 254 * (j + 1) / 200 rounded down: 1, 2, 3, 5, 6, 7, 8, 10.
    EXPECT_EQ(stepsFor(200, 8), (std::vector<int16_t>{1, 1, 1, 2, 1, 1, 1, 2}));
    for (int16_t s : stepsFor(254, 254)) EXPECT_EQ(s, 1);
    const std::vector<int16_t> steps255 = stepsFor(255, 255);
    // 254 / 255 rounds down to 0, so slot 0 gets the single zero step.
    EXPECT_EQ(steps255[0], 0);
    for (size_t j = 1; j < 255; ++j) EXPECT_EQ(steps255[j], 1) << j;
    buildRotationSteps(2000);
    // The running total 254 * (j + 1) / 2000 reaches 1 at j = 7 (2032 / 2000), 2 at j = 15 (4064 /
    // 2000) and 3 at j = 23 (6096 / 2000).
    std::vector<int> nonZero;
    for (int j = 0; j < 2000 && nonZero.size() < 3; ++j) {
        if (rotationSteps[j] != 0) nonZero.push_back(j);
    }
    EXPECT_EQ(nonZero, (std::vector<int>{7, 15, 23}));
}

class ColshiftTest : public ::testing::Test {
protected:
    void start(int16_t count, size_t sampleCount = 64) {
        samples_.assign(sampleCount, 128);
        startProgramOnTestMachine(samples_.data(), samples_.size());
        modeSettings[MODE_COLSHIFT] = ModeSettings{ADJUST_COUNT, count, sigmoidCurve};
        // Distinct entries, so every rotation shows.
        for (int i = 0; i < PALETTE_ENTRIES; ++i) {
            // Red and green together spell the index: entry 200 becomes (8, 3, 5). No component
            // exceeds 63, the limit of a VGA DAC register.
            paletteMaps[MODE_COLSHIFT].rgb[3 * i] = static_cast<uint8_t>(i & 63);
            paletteMaps[MODE_COLSHIFT].rgb[3 * i + 1] = static_cast<uint8_t>(i >> 6);
            paletteMaps[MODE_COLSHIFT].rgb[3 * i + 2] = 5;
        }
    }
    static bool entryIs(const uint8_t* palette, int i, int colshiftEntry) {
        return std::memcmp(&palette[3 * i], &paletteMaps[MODE_COLSHIFT].rgb[3 * colshiftEntry], 3) == 0;
    }
    std::vector<uint8_t> samples_;
};

TEST_F(ColshiftTest, PreparationClearsTheSlotsInUseAndStartsFromTheColshiftPalette) {
    start(5);
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        for (int j = 0; j < 7; ++j) {
            trailX[arm][j] = 11;
            trailY[arm][j] = 12;
        }
    }
    // Byte 10 is the green of entry 3, which is 0 in the mode's palette, so the comparison below
    // fails unless the preparation overwrites it.
    workPalette.rgb[10] = 33;
    prepareColshift();
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(trailX[arm][j], j < 5 ? 0 : 11) << arm << "," << j;
            EXPECT_EQ(trailY[arm][j], j < 5 ? 0 : 12) << arm << "," << j;
        }
    }
    EXPECT_EQ(std::memcmp(dacRegisters, paletteMaps[MODE_COLSHIFT].rgb, PALETTE_BYTES), 0);
    EXPECT_EQ(std::memcmp(workPalette.rgb, paletteMaps[MODE_COLSHIFT].rgb, PALETTE_BYTES), 0);
    EXPECT_EQ(rotateFirst, 1);
    EXPECT_EQ(rotateLast, 255);
    EXPECT_EQ(stepsFor(5, 5), (std::vector<int16_t>{50, 51, 51, 51, 51}));
}

struct PenCase {
    int16_t count;
    std::vector<int16_t> pens;
};

class PenColorTest : public ColshiftTest, public ::testing::WithParamInterface<PenCase> {};

TEST_P(PenColorTest, PenMovesWithTheRotationAndAlwaysShowsEntryOne) {
    start(GetParam().count);
    prepareColshift();
    // The pen is set here because the preparation is not what the test relies on for it;
    // runColshift() sets its own.
    penColor = 1;
    std::vector<int16_t> pens;
    for (size_t i = 0; i < GetParam().pens.size(); ++i) {
        pens.push_back(penColor);
        // Rotation and pen go down by the same step, wrapping within 1 to 255: with two points 1 -
        // 127 + 255 = 129, then 129 - 127 = 2.
        ASSERT_TRUE(entryIs(workPalette.rgb, penColor, 1)) << "pen " << penColor;
        ASSERT_TRUE(entryIs(workPalette.rgb, 0, 0));
        rotateAfterPoint(static_cast<int16_t>(i % static_cast<size_t>(GetParam().count)));
        ASSERT_EQ(std::memcmp(dacRegisters, workPalette.rgb, PALETTE_BYTES), 0);
    }
    EXPECT_EQ(pens, GetParam().pens);
}

// Count 254: every step is 1, so over a pass and a bit the pen walks down
// through every entry, 255 to 2, lands exactly on 1 and wraps to 255 again.
PenCase fullPassAt254() {
    PenCase c{254, {1}};
    for (int16_t pen = 255; pen >= 2; --pen) c.pens.push_back(pen);
    c.pens.push_back(1);
    c.pens.push_back(255);
    return c;
}

INSTANTIATE_TEST_SUITE_P(Counts, PenColorTest,
                         ::testing::Values(PenCase{2, {1, 129, 2, 130, 3, 131}},
                                           PenCase{200, {1, 255, 254, 253, 251, 250, 249, 248, 246}}, fullPassAt254()));

TEST_F(ColshiftTest, AStepOfZeroNeitherMovesThePenNorRotates) {
    start(2000);
    prepareColshift();
    penColor = 1;
    // dacRegisters[3] is the red of entry 1, which any upload would make nonzero, so a zero left
    // there shows that none took place.
    std::memset(dacRegisters, 0, sizeof dacRegisters);
    rotateAfterPoint(0);
    EXPECT_EQ(penColor, 1);
    EXPECT_TRUE(entryIs(workPalette.rgb, 1, 1));
    EXPECT_EQ(dacRegisters[3], 0); // nothing uploaded
}

TEST_F(ColshiftTest, OneRunDrawsInPenOneErasesTheCentreAndRotates) {
    start(2);
    prepareColshift();
    std::memset(framePixels, 0xEE, sizeof framePixels);
    penColor = 77; // left from an earlier run
    const uint8_t key = 'x';
    // A waiting key ends the run after one iteration, which takes two samples, and the run leaves
    // the key in the buffer.
    typeTestKeys(&key, 1);
    runColshift();
    EXPECT_EQ(testSamplesConsumed(), 2u);
    EXPECT_EQ(framePixels[240 * FRAME_WIDTH + 320], 0); // the cleared pairs (0, 0)
    EXPECT_EQ(framePixels[(240 - 68) * FRAME_WIDTH + 320 + 125], 1);
    EXPECT_EQ(penColor, 129);
    // 127 steps toward lower indices: entry i holds colshift entry 1 + ((i - 1 + 127) mod 255).
    for (int i = 1; i < PALETTE_ENTRIES; ++i) ASSERT_TRUE(entryIs(dacRegisters, i, 1 + (i - 1 + 127) % 255)) << i;
    ASSERT_TRUE(entryIs(dacRegisters, 0, 0));
    EXPECT_EQ(getch(), 'x');
}

} // namespace
