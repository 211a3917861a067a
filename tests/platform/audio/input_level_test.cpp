// The input's level: fixed and automatic gain, the gain keys, the silence watch.
#include "platform/audio/input_level.h"

#include "platform/machine/audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr Ticks TICKS_PER_SECOND = 48000;
constexpr uint32_t RATE = 48000;

class InputLevelTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = clockRates;
        clockRates = {TICKS_PER_SECOND, TICKS_PER_SECOND / 1000, 1};
        resetInputLevel();
    }
    void TearDown() override {
        clockRates = saved;
        resetInputLevel();
    }
    ClockRates saved{};
};

// A sine of the given peak deviation from 128, one sample per tick from `start`.
std::vector<uint8_t> run(double peak, uint32_t count, Ticks start = 0, double hz = 220) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        const double v = 128 + peak * std::sin(2 * M_PI * hz * i / RATE);
        out.push_back(levelSample(static_cast<int16_t>(std::lround(v * 256) - 32768), start + i));
    }
    return out;
}

int peakOf(const std::vector<uint8_t>& samples, size_t from = 0) {
    int peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(int{samples[i]} - 128));
    return peak;
}

TEST_F(InputLevelTest, FixedGainMultipliesTheDeviationAndClips) {
    const struct {
        uint16_t gain;
        uint8_t in, out;
    } cases[] = {
        {GAIN_UNITY, 0, 0}, {GAIN_UNITY, 255, 255}, {GAIN_UNITY, 131, 131}, {512, 138, 148},
        {512, 118, 108},    {512, 200, 255},        {512, 50, 0},           {512, 128, 128},
        {64, 168, 138},     {64, 88, 118},          {64, 130, 128},         {64, 126, 127},
        {4096, 129, 144},   {4096, 127, 112},       {4096, 136, 255},       {GAIN_MAX + 100, 129, 144},
        {1, 168, 138}, // out of range: clamped
    };
    for (const auto& c : cases) {
        setFixedGain(c.gain);
        EXPECT_EQ(levelSample(wideSample(c.in), 0), c.out) << "gain " << c.gain << " sample " << int{c.in};
    }
}

TEST_F(InputLevelTest, UnityPassesEverySampleUntouched) {
    for (int s = -32768; s < 32768; s += 7) {
        EXPECT_EQ(levelSample(static_cast<int16_t>(s), static_cast<Ticks>(s + 32768)),
                  cardSample(static_cast<int16_t>(s)));
    }
}

TEST_F(InputLevelTest, AutomaticGainRaisesAQuietInputAndLeavesALoudOne) {
    setAutomaticGain();
    // Peaks at 1/20 of full scale come out near the target within a second and a half.
    const std::vector<uint8_t> quiet = run(6.4, 2 * RATE);
    EXPECT_GE(peakOf(quiet, 3 * RATE / 2), AUTO_GAIN_TARGET - 16);
    EXPECT_LE(peakOf(quiet, 3 * RATE / 2), AUTO_GAIN_TARGET + 16);
    EXPECT_GE(currentGain(), 12 * GAIN_UNITY);
    EXPECT_TRUE(gainIsAutomatic());

    // Peaks near full scale, from the first sample on: at most a step away
    // from the samples as they were.
    resetInputLevel();
    setAutomaticGain();
    const std::vector<uint8_t> loud = run(120, RATE);
    resetInputLevel();
    const std::vector<uint8_t> plain = run(120, RATE);
    for (size_t i = 0; i < loud.size(); ++i) ASSERT_LE(std::abs(loud[i] - plain[i]), 1) << "sample " << i;
}

TEST_F(InputLevelTest, AttackIsInstantAndReleaseSlow) {
    setAutomaticGain();
    run(6, 2 * RATE); // settled on a quiet input
    const uint16_t quietGain = currentGain();
    // A loud burst: its first peak already comes out without clipping hard.
    const std::vector<uint8_t> burst = run(100, RATE / 10, 2 * RATE);
    EXPECT_LT(currentGain(), 2 * GAIN_UNITY);
    EXPECT_LE(peakOf(burst, RATE / 100), 110);
    // Back to quiet: a tenth of a second later the gain has barely risen,
    // ten seconds later it is back where it was.
    run(6, RATE / 10, 2 * RATE + RATE / 10);
    EXPECT_LT(currentGain(), 2 * GAIN_UNITY);
    run(6, 10 * RATE, 2 * RATE + RATE / 5);
    EXPECT_NEAR(currentGain(), quietGain, quietGain / 20);
}

TEST_F(InputLevelTest, AutomaticGainDoesNotRaiseSilenceOrDither) {
    setAutomaticGain();
    for (uint32_t i = 0; i < RATE; ++i) {
        const uint8_t in = static_cast<uint8_t>(128 + static_cast<int>(i % 5) - 2);
        EXPECT_EQ(levelSample(wideSample(in), i), in);
    }
    EXPECT_EQ(currentGain(), GAIN_UNITY);
}

TEST_F(InputLevelTest, TheSameSamplesAtTheSameTimesGiveTheSameOutput) {
    setAutomaticGain();
    const std::vector<uint8_t> first = run(9, RATE, 0, 97);
    resetInputLevel();
    setAutomaticGain();
    EXPECT_EQ(run(9, RATE, 0, 97), first);
}

TEST_F(InputLevelTest, GainKeysStepA3dBLadderWithinTheLimits) {
    setFixedGain(GAIN_UNITY);
    stepGain(+1);
    EXPECT_EQ(currentGain(), 362);
    stepGain(+1);
    EXPECT_EQ(currentGain(), 512);
    stepGain(-1);
    stepGain(-1);
    stepGain(-1);
    EXPECT_EQ(currentGain(), 181);
    for (int i = 0; i < 20; ++i) stepGain(+1);
    EXPECT_EQ(currentGain(), GAIN_MAX);
    for (int i = 0; i < 20; ++i) stepGain(-1);
    EXPECT_EQ(currentGain(), GAIN_MIN);
    // Between two steps (--gain 3): to the neighbours.
    setFixedGain(768);
    stepGain(+1);
    EXPECT_EQ(currentGain(), 1024);
    setFixedGain(768);
    stepGain(-1);
    EXPECT_EQ(currentGain(), 724);
    // From the automatic gain: fixed, one step from where it stood.
    setAutomaticGain();
    run(6.4, 2 * RATE);
    const uint16_t automatic = currentGain();
    stepGain(-1);
    EXPECT_FALSE(gainIsAutomatic());
    EXPECT_LT(currentGain(), automatic);
    EXPECT_GE(currentGain(), automatic * 7 / 10);
}

TEST_F(InputLevelTest, SilenceWatchCountsFromTheLastSampleBeyondTwoSteps) {
    EXPECT_FALSE(inputSeen());
    levelSample(wideSample(128), 100);
    EXPECT_TRUE(inputSeen());
    EXPECT_EQ(silentSince(), 100u);
    levelSample(wideSample(130), 200);
    levelSample(wideSample(126), 300);
    EXPECT_EQ(silentSince(), 100u);
    levelSample(wideSample(131), 400);
    levelSample(wideSample(128), 500);
    EXPECT_EQ(silentSince(), 400u);
    levelSample(wideSample(125), 600);
    EXPECT_EQ(silentSince(), 600u);
    // The watch sees the input before the gain.
    setFixedGain(GAIN_MAX);
    levelSample(wideSample(129), 700);
    EXPECT_EQ(silentSince(), 600u);
}

// Inserted between the source and the DSP, the stage reads the source's own
// time for its sample when the source has one (the live capture reads the
// clock once for many samples), not a clock of its own.
int16_t fakeWide() { return wideSample(200); }
uint8_t fakeConvert() { return 200; }
Ticks fakeTime() { return 777; }

TEST_F(InputLevelTest, InsertedStageTakesTheSourcesTimeAndSample) {
    const AudioSourceOps fake = {fakeConvert};
    const AudioSourceOps* saved = audioSource;
    audioSource = &fake;
    insertInputLevel(fakeWide, fakeTime);
    ASSERT_NE(audioSource, &fake);
    EXPECT_EQ(audioSource->convert(), 200);
    EXPECT_EQ(silentSince(), 777u);
    audioSource = saved;
}

} // namespace
