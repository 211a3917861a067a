// Default mode: the echo phases, their angles A0.. and colours, for 200, 6 and 2 points.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "platform/devices/frame_buffer.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

constexpr uint8_t AMPLITUDE_SAMPLE = 200;
constexpr int NO_ANGLE = -1; // angle 0: no iteration lies that far back

// The first sample of iteration i gives angle A_i; all distinct.
uint8_t angleSample(int i) { return static_cast<uint8_t>(12 + 19 * i); }

struct EchoCase {
    const char* name;
    int16_t pointCount;
    // Per iteration: the index of the angle it draws with (or NO_ANGLE), and its colour.
    std::vector<int> angleOf;
    std::vector<uint8_t> colourOf;
};

class DefaultEchoTest : public ::testing::TestWithParam<EchoCase> {
protected:
    // Runs a fresh loop of `iterations` iterations; the newest point is the last one drawn.
    void runIterations(int iterations) {
        samples_.clear();
        for (int i = 0; i < iterations; ++i) {
            samples_.push_back(angleSample(i));
            samples_.push_back(AMPLITUDE_SAMPLE);
        }
        startProgramOnTestMachine(samples_.data(), samples_.size());
        modeSettings[MODE_DEFAULT] = ModeSettings{ADJUST_COUNT, GetParam().pointCount, sigmoidCurve};
        // Left over from an earlier run: the loop must start its history afresh.
        currentAngle = 200;
        for (int16_t& a : angleHistory) a = 150;
        runDefault();
        ASSERT_EQ(testSamplesConsumed(), samples_.size());
    }
    std::vector<uint8_t> samples_;
};

TEST_P(DefaultEchoTest, EachIterationDrawsItsPhasesAngleAndColour) {
    const EchoCase& c = GetParam();
    for (size_t i = 0; i < c.angleOf.size(); ++i) {
        SCOPED_TRACE(i);
        runIterations(static_cast<int>(i) + 1);
        const int16_t amplitude = sigmoidCurve[AMPLITUDE_SAMPLE]; // the tables are built by now
        const int16_t angle = c.angleOf[i] == NO_ANGLE ? 0 : angleCurve[angleSample(c.angleOf[i])];
        const int16_t slot = static_cast<int16_t>(i % static_cast<size_t>(c.pointCount));
        for (int arm = 0; arm < ARM_COUNT; ++arm) {
            EXPECT_EQ(trailX[arm][slot], pointOffset(armCos[arm][angle], amplitude)) << "arm " << arm;
            EXPECT_EQ(trailY[arm][slot], pointOffset(armSin[arm][angle], amplitude)) << "arm " << arm;
        }
        const int x = trailX[0][slot], y = trailY[0][slot];
        EXPECT_EQ(framePixels[(240 - y) * FRAME_WIDTH + 320 + x], c.colourOf[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PointCounts, DefaultEchoTest,
    ::testing::Values(
        // Phase = iteration mod 4: A0 in 40; angle 0 in 43, 53, 35; then A3 at 5, A1 at 6, 0 at 7, A3 at 11.
        EchoCase{"Count200",
                 200,
                 {0, NO_ANGLE, NO_ANGLE, NO_ANGLE, 4, 3, 1, NO_ANGLE, 8, 7, 5, 3},
                 {40, 43, 53, 35, 40, 43, 53, 35, 40, 43, 53, 35}},
        // Phases 0, 1, 2, 3, 0, 1, 0, 1, 2, 3, 0, 1.
        EchoCase{"Count6",
                 6,
                 {0, NO_ANGLE, NO_ANGLE, NO_ANGLE, 4, 3, 6, 5, 3, 1, 10, 9},
                 {40, 43, 53, 35, 40, 43, 40, 43, 53, 35, 40, 43}},
        // Only phases 0 and 1: even slots the newest angle, odd ones that of two iterations earlier.
        EchoCase{"Count2", 2, {0, NO_ANGLE, 2, 1, 4, 3, 6, 5}, {40, 43, 40, 43, 40, 43, 40, 43}}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

TEST(EchoPhases, FixedTable) {
    const int16_t historyIndex[ECHO_PHASE_COUNT] = {ECHO_NOW, 1, 4, 7};
    const int16_t colour[ECHO_PHASE_COUNT] = {40, 43, 53, 35};
    for (int p = 0; p < ECHO_PHASE_COUNT; ++p) {
        EXPECT_EQ(echoPhases[p].historyIndex, historyIndex[p]);
        EXPECT_EQ(echoPhases[p].colour, colour[p]);
    }
}

} // namespace
