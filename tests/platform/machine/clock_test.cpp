// The virtual clock both fed machines start: every sample, frame and
// millisecond on a whole tick, and no finer a tick than that takes.
#include "platform/machine/clock.h"

#include <gtest/gtest.h>

#include <numeric>

TEST(ClockTest, AVirtualClockIsTheLeastCommonMultipleOfRateFramesAndMilliseconds) {
    const ClockRates saved = clockRates;
    for (const uint32_t rate : {1000u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 384000u, 1001u}) {
        const Ticks perSample = startVirtualClock(rate);
        const Ticks expected = std::lcm(std::lcm(Ticks{rate}, Ticks{60}), Ticks{1000});
        EXPECT_EQ(clockRates.ticksPerSecond, expected) << rate;
        EXPECT_EQ(perSample * rate, expected) << rate;
        EXPECT_EQ(clockRates.ticksPerMs * 1000, expected) << rate;
        EXPECT_EQ(clockRates.retraceTicks, 1u) << rate;
        EXPECT_EQ(frameStartTicks(60), expected) << rate;
    }
    clockRates = saved;
}
