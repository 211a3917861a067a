// The headless machine's clock: every sample in order while nothing waits,
// a skip to the present after a wait, 128 past the end, and the run's Esc
// once the input is used up.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/conio.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "sound/dsp.h"
#include "support/test_machine.h"

namespace {

std::vector<uint8_t> ramp(size_t count) {
    std::vector<uint8_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i);
    return samples;
}

TEST(HeadlessClock, SamplesInOrderThenASkipAfterAWait) {
    const std::vector<uint8_t> samples = ramp(200);
    startTestMachine(samples.data(), samples.size(), 48000);
    EXPECT_EQ(dspReadSample(), 0);
    EXPECT_EQ(dspReadSample(), 1);
    EXPECT_EQ(machine->now(), 1 * clockRates.ticksPerSecond / 48000);
    delay(1); // 1 ms = 48 samples: the clock is at sample 49
    EXPECT_EQ(dspReadSample(), 49);
    EXPECT_EQ(dspReadSample(), 50);
    EXPECT_EQ(runStats.samplesSkipped, 47u);
    EXPECT_EQ(runStats.samplesRead, 4u);
}

TEST(HeadlessClock, TheEndOfTheInputPutsEscInTheBufferAndReadsGiveSilence) {
    const std::vector<uint8_t> samples = ramp(3);
    startTestMachine(samples.data(), samples.size(), 8000);
    EXPECT_EQ(dspReadSample(), 0);
    EXPECT_EQ(dspReadSample(), 1);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(dspReadSample(), 2); // the last one: the run ends here
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(dspReadSample(), 128);
    EXPECT_EQ(getch(), 0x1B);
    // From then on an empty buffer reads as Esc: a headless run always ends.
    EXPECT_EQ(getch(), 0x1B);
}

TEST(HeadlessClock, OneFramePerSixtiethOfASecondOfInput) {
    const std::vector<uint8_t> samples(48000, 128); // one second
    startTestMachine(samples.data(), samples.size(), 48000);
    for (size_t i = 0; i < samples.size() + 1000; ++i) dspReadSample();
    EXPECT_EQ(runStats.framesShown, 60u);
}

} // namespace
