// The headless machine's clock: every sample in order while nothing waits,
// a skip to the present after a wait, 128 past the end, and the run's Esc
// once the input is used up.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/devices/key_buffer.h"
#include "platform/dos/conio.h"
#include "platform/dos/dos.h"
#include "platform/headless/headless_machine.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/stop.h"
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

// After a wait the next read takes the first sample not before the present:
// where 1 ms is not a whole number of samples, the sample after it (ceil).
struct WaitCase {
    uint32_t rateHz;
    uint8_t sampleAfterWait; // the clock stands at sample 1, then waits 1 ms
};

class HeadlessWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(HeadlessWait, TheReadAfterAWaitTakesTheFirstSampleNotBeforeThePresent) {
    const std::vector<uint8_t> samples = ramp(200);
    startTestMachine(samples.data(), samples.size(), GetParam().rateHz);
    EXPECT_EQ(dspReadSample(), 0);
    EXPECT_EQ(dspReadSample(), 1);
    delay(1);
    EXPECT_EQ(dspReadSample(), GetParam().sampleAfterWait);
    EXPECT_EQ(dspReadSample(), GetParam().sampleAfterWait + 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, HeadlessWait,
                         ::testing::Values(WaitCase{48000, 49}, // 1 + 48: exact
                                           WaitCase{44100, 46}, // 1 + 44.1, up to 46
                                           WaitCase{22050, 24}, // 1 + 22.05, up to 24
                                           WaitCase{11025, 13}, // 1 + 11.025, up to 13
                                           WaitCase{8000, 9}),  // 1 + 8: exact
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             return std::to_string(info.param.rateHz) + "Hz";
                         });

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

// Lengths from outside (a header, libsndfile's "unknown" SF_COUNT_MAX) never
// overflow the clock: a length beyond it limits nothing, and finding the
// frame after a far time ends.
TEST(HeadlessClock, LengthsFromOutsideNeverOverflowTheFrameLimit) {
    struct Case {
        uint64_t length;
        Ticks ticksPerSample;
        uint64_t frames;
    };
    const Case cases[] = {
        {0, 10, 1},
        {1, 10, 1},
        {44100, 10, 60}, // one second at 44.1 kHz (441,000 ticks a second)
        {44101, 10, 61},
        {~0ull, 10, NO_FRAME},                                          // unknown length
        {uint64_t{INT64_MAX}, 10, NO_FRAME},                            // SF_COUNT_MAX
        {NEVER_TICKS / 10, 10, NO_FRAME},                               // where the clock ends
        {NEVER_TICKS / 10 - 1, 10, (NEVER_TICKS / 10 - 1 + 734) / 735}, // just inside
    };
    clockRates.ticksPerSecond = 441000;
    clockRates.ticksPerMs = 441;
    for (const Case& c : cases) {
        EXPECT_EQ(framesWithinInput(c.length, c.ticksPerSample), c.frames) << c.length;
    }
    EXPECT_EQ(frameAfter(NEVER_TICKS), NO_FRAME);
    EXPECT_EQ(frameAfter(~0ull), NO_FRAME);
    EXPECT_EQ(frameStartTicks(frameAfter(NEVER_TICKS - 1) - 1), (NEVER_TICKS - 1) / 7350 * 7350);
    EXPECT_EQ(ticksTimes(~0ull, 10), NEVER_TICKS);
    EXPECT_EQ(ticksTimes(3, 10), 30u);
}

// A stop request (a signal, or requestStop(0) after a write failure) jumps
// the key queue: the waiting keys are dropped and Esc is read next, also
// when the buffer was full and a flood was still scripted behind it.
TEST(HeadlessClock, AStopRequestJumpsTheKeyQueue) {
    const std::vector<uint8_t> samples = ramp(48000);
    for (size_t waiting : {size_t{0}, size_t{100}, KEY_BUFFER_SIZE}) {
        for (int signalNumber : {SIGTERM, 0}) {
            startTestMachine(samples.data(), samples.size(), 48000);
            const std::vector<uint8_t> keys(waiting, 'x');
            typeTestKeys(keys.data(), keys.size());
            requestStop(signalNumber);
            EXPECT_EQ(kbhit(), 1);
            EXPECT_EQ(keyBytesWaiting(), 1u) << waiting;
            EXPECT_EQ(getch(), 0x1B) << waiting;
            // The run is over: every later read is Esc too, nothing else.
            EXPECT_EQ(getch(), 0x1B) << waiting;
            EXPECT_EQ(stopSignal(), signalNumber);
        }
    }
    clearStopRequest();
}
