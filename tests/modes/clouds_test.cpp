// Clouds mode: the all-128 points, slot colours, erase before draw and the ring wrap.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <cstring>
#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "platform/devices/frame_buffer.h"
#include "platform/dos/conio.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

class CloudsTest : public ::testing::Test {
protected:
    // The input ends after 2 x iterations samples, and the machine then puts
    // Esc into the key buffer: the loop runs exactly that many iterations.
    void start(const std::vector<uint8_t>& samples, int16_t count, const int16_t* curve) {
        samples_ = samples;
        startProgramOnTestMachine(samples_.data(), samples_.size());
        modeSettings[MODE_CLOUDS] = ModeSettings{ADJUST_COUNT, count, curve};
    }
    static std::vector<uint8_t> silence(size_t n) { return std::vector<uint8_t>(n, 128); }
    static uint8_t pixel(int x, int y) { return framePixels[y * FRAME_WIDTH + x]; }
    std::vector<uint8_t> samples_;
};

struct ArmPairs {
    const char* name;
    bool root;
    int16_t pairs[ARM_COUNT][2];
};

class CloudsSilenceTest : public CloudsTest, public ::testing::WithParamInterface<ArmPairs> {};

TEST_P(CloudsSilenceTest, KeyWaitingAtStartStillDrawsOnePoint) {
    start(silence(100), 300, GetParam().root ? rootCurve : sigmoidCurve);
    const uint8_t key = 'x';
    typeTestKeys(&key, 1);
    runClouds();
    EXPECT_EQ(testSamplesConsumed(), 2u);
    EXPECT_EQ(currentAngle, 122);
    EXPECT_EQ(currentAmplitude, GetParam().root ? 44 : 122);
    for (int arm = 0; arm < ARM_COUNT; ++arm) {
        EXPECT_EQ(trailX[arm][0], GetParam().pairs[arm][0]) << arm;
        EXPECT_EQ(trailY[arm][0], GetParam().pairs[arm][1]) << arm;
    }
    EXPECT_EQ(getch(), 'x');
}

INSTANTIATE_TEST_SUITE_P(Curves, CloudsSilenceTest,
                         ::testing::Values(ArmPairs{"Sigmoid", false, {{125, 68}, {2, 142}, {122, 73}}},
                                           ArmPairs{"Root", true, {{45, 24}, {1, 51}, {44, 26}}}),
                         [](const ::testing::TestParamInfo<ArmPairs>& info) { return info.param.name; });

struct SlotColourCase {
    int iterations;
    uint8_t colour; // of the newest point: its slot's low 8 bits
};

class CloudsSlotColourTest : public CloudsTest, public ::testing::WithParamInterface<SlotColourCase> {};

TEST_P(CloudsSlotColourTest, NewestPointShowsItsSlotNumber) {
    start(silence(2 * static_cast<size_t>(GetParam().iterations)), 300, sigmoidCurve);
    runClouds();
    EXPECT_EQ(testSamplesConsumed(), 2u * static_cast<size_t>(GetParam().iterations));
    EXPECT_EQ(pixel(320 + 125, 240 - 68), GetParam().colour);
    EXPECT_EQ(pixel(320 - 2, 240 - 142), GetParam().colour);
}

// Slots 0..299 with 300 points: 256 to 299 draw in 0 to 43 again; 300 points
// later slot 0 again.
INSTANTIATE_TEST_SUITE_P(Slots, CloudsSlotColourTest,
                         ::testing::Values(SlotColourCase{1, 0}, SlotColourCase{2, 1}, SlotColourCase{5, 4},
                                           SlotColourCase{256, 255}, SlotColourCase{257, 0}, SlotColourCase{258, 1},
                                           SlotColourCase{300, 43}, SlotColourCase{301, 0}, SlotColourCase{302, 1}));

TEST_F(CloudsTest, EraseComesBeforeDraw) {
    // Two points: every point lands on the pixels of the one it replaces.
    start(silence(8), 2, sigmoidCurve);
    runClouds(); // slots 0, 1, 0, 1
    EXPECT_EQ(pixel(320 + 125, 240 - 68), 1);
}

TEST_F(CloudsTest, RingOfTwoErasesEachPointTwoIterationsLater) {
    // Angles far apart; the amplitude sample 200 for all.
    const std::vector<uint8_t> samples = {20, 200, 100, 200, 160, 200, 230, 200};
    start(samples, 2, sigmoidCurve);
    trailX[0][2] = 7; // slot 2 is never used with two points
    trailY[0][2] = 9;
    runClouds();
    const int16_t amplitude = sigmoidCurve[200];
    auto x = [&](int i) { return pointOffset(armCos[0][angleCurve[samples[static_cast<size_t>(2 * i)]]], amplitude); };
    auto y = [&](int i) { return pointOffset(armSin[0][angleCurve[samples[static_cast<size_t>(2 * i)]]], amplitude); };
    // Slot 0 holds iteration 2's point, slot 1 iteration 3's.
    EXPECT_EQ(trailX[0][0], x(2));
    EXPECT_EQ(trailY[0][0], y(2));
    EXPECT_EQ(trailX[0][1], x(3));
    EXPECT_EQ(trailY[0][1], y(3));
    EXPECT_EQ(trailX[0][2], 7);
    EXPECT_EQ(trailY[0][2], 9);
    // Iteration 1's point (slot 1, colour 1) was erased by iteration 3, which drew in colour 1.
    ASSERT_NE(x(1), x(3));
    EXPECT_EQ(pixel(320 + x(1), 240 - y(1)), 0);
    EXPECT_EQ(pixel(320 + x(3), 240 - y(3)), 1);
}

TEST_F(CloudsTest, FirstPassErasesWhatAnEarlierRunLeft) {
    start(silence(6), 300, sigmoidCurve);
    for (int16_t slot = 0; slot < 4; ++slot) {
        trailX[0][slot] = static_cast<int16_t>(10 + slot);
        trailY[0][slot] = 20;
        plotSymmetric(static_cast<int16_t>(10 + slot), 20, 99);
    }
    runClouds(); // three iterations: slots 0, 1, 2
    for (int16_t slot = 0; slot < 3; ++slot) EXPECT_EQ(pixel(320 + 10 + slot, 240 + 20), 0) << slot;
    EXPECT_EQ(pixel(320 + 13, 240 + 20), 99);
}

} // namespace
