// DSP access: the protocol against a scripted port device, and against the emulated DSP.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devices/port_bus.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "sound/dsp.h"
#include "support/test_machine.h"

namespace {

// One port access as the scripted device saw it. The order of these records is what the protocol
// tests compare.
struct PortEvent {
    char kind; // 'R' read, 'W' write
    uint16_t port;
    uint8_t value;
    // Left out of operator==, so an expected list need not know any times; the reset test checks
    // the intervals on its own.
    Ticks at;
    bool operator==(const PortEvent& other) const {
        return kind == other.kind && port == other.port && value == other.value;
    }
};

// A scripted DSP: the read status rises a few polls after the reset pulse of
// attempt `readyOnPulse` (never when 0), the write status is busy for a few
// reads after every write, a conversion takes a few polls.
struct ScriptedDsp {
    // The fields down to sample are the script, which a test may change before it calls the code.
    // Those after it are the running state, changed by scriptedRead and scriptedWrite.
    uint8_t readyByte = DSP_READY_BYTE;
    int readyOnPulse = 1;
    int readyAfterPolls = 3;
    int writeBusyReads = 2;
    int conversionPolls = 2;
    uint8_t sample = 0;

    int pulses = 0;
    int pollsLeft = -1; // -1: nothing will become ready
    // Starts busy, so even the first command has to wait for the write status.
    int busyLeft = 2;
    // Chooses what the next data read returns: the ready byte after a reset, otherwise the sample.
    bool offeringReady = false;
    std::vector<PortEvent> events;
};

// Global because the port handlers are plain functions with no object passed to them. SetUp
// replaces it with a new script for each test.
ScriptedDsp device;

constexpr uint8_t BIT7 = 0x80;
// The other status bits are set, so only bit 7 may be looked at.
constexpr uint8_t STATUS_SET = 0xFF;
constexpr uint8_t STATUS_CLEAR = 0x7F;

uint8_t scriptedRead(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == DSP_READ_STATUS_PORT) {
        // Counts down before the comparison, so readyAfterPolls = 3 answers clear, clear, set. At
        // 0 the counter stays, and the status remains set until the data port is read.
        if (device.pollsLeft > 0) --device.pollsLeft;
        value = device.pollsLeft == 0 ? STATUS_SET : STATUS_CLEAR;
    } else if (port == DSP_WRITE_PORT) {
        // Compared before counting down, unlike the read status: busyLeft = 2 answers busy twice
        // and is free on the third read.
        value = device.busyLeft > 0 ? STATUS_SET : STATUS_CLEAR;
        if (device.busyLeft > 0) --device.busyLeft;
    } else if (port == DSP_READ_DATA_PORT) {
        value = device.offeringReady ? device.readyByte : device.sample;
        device.offeringReady = false;
        // Reading the data uses it up; the status stays clear until another reset or conversion.
        device.pollsLeft = -1;
    }
    device.events.push_back({'R', port, value, machine->now()});
    return value;
}

void scriptedWrite(uint16_t port, uint8_t value) {
    device.events.push_back({'W', port, value, machine->now()});
    // Writing 1 starts a pulse and cancels anything still pending. Readiness is decided only when
    // 0 ends the pulse.
    if (port == DSP_RESET_PORT && value == 1) {
        ++device.pulses;
        device.pollsLeft = -1;
    } else if (port == DSP_RESET_PORT && value == 0) {
        // With readyOnPulse = 2 the first pulse leaves the status clear for good and the second
        // succeeds. The test for 0 is needed because a pulse count is always at least 0.
        const bool ready = device.readyOnPulse != 0 && device.pulses >= device.readyOnPulse;
        device.pollsLeft = ready ? device.readyAfterPolls : -1;
        device.offeringReady = ready;
    } else if (port == DSP_WRITE_PORT) {
        // Commands and data bytes both make the device busy again, so the code must wait before
        // each byte, not just before the first.
        device.busyLeft = device.writeBusyReads;
        if (value == DSP_DIRECT_INPUT) device.pollsLeft = device.conversionPolls;
    }
}

class DspProtocolTest : public ::testing::Test {
protected:
    // The machine comes first because the handlers read its clock. All ports are then released so
    // that the scripted device is the only one on the bus when it claims the sixteen DSP ports.
    void SetUp() override {
        startTestMachine(nullptr, 0);
        releaseAllPorts();
        device = ScriptedDsp{};
        claimPorts(DSP_BASE, DSP_BASE + 0xF, scriptedRead, scriptedWrite);
    }
    // Unhooks the script, so that later tests do not reach it through the ports.
    void TearDown() override { releaseAllPorts(); }

    static int count(char kind, uint16_t port) {
        int n = 0;
        for (const PortEvent& e : device.events) n += e.kind == kind && e.port == port ? 1 : 0;
        return n;
    }
};

// R and W build expected events. Their time of 0 is a filler that the comparison ignores.
PortEvent R(uint16_t port, uint8_t value) { return {'R', port, value, 0}; }
PortEvent W(uint16_t port, uint8_t value) { return {'W', port, value, 0}; }

struct ReadyCase {
    uint8_t readyByte;
    int16_t result;
};

class DspReadyByteTest : public DspProtocolTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(DspReadyByteTest, OnePulseOneDataRead) {
    device.readyByte = GetParam().readyByte;
    EXPECT_EQ(dspReset(), GetParam().result);
    EXPECT_EQ(device.pulses, 1);
    EXPECT_EQ(count('R', DSP_READ_DATA_PORT), 1); // a wrong byte is not retried
}

// 0xAB and 0x2A each differ from 0xAA in a single bit, the lowest and the highest, so a check that
// looks at only part of the byte would fail.
INSTANTIATE_TEST_SUITE_P(ReadyBytes, DspReadyByteTest,
                         ::testing::Values(ReadyCase{0xAA, 0}, ReadyCase{0x00, 1}, ReadyCase{0xFF, 1},
                                           ReadyCase{0xAB, 1}, ReadyCase{0x2A, 1}));

TEST_F(DspProtocolTest, ResetPulseThenTimedWaitsThenPoll) {
    ASSERT_EQ(dspReset(), 0);
    const std::vector<PortEvent> expected = {
        W(DSP_RESET_PORT, 1),
        W(DSP_RESET_PORT, 0),
        R(DSP_READ_STATUS_PORT, STATUS_CLEAR),
        R(DSP_READ_STATUS_PORT, STATUS_CLEAR),
        R(DSP_READ_STATUS_PORT, STATUS_SET),
        R(DSP_READ_DATA_PORT, DSP_READY_BYTE),
    };
    ASSERT_EQ(device.events, expected);
    // The script itself takes no time, so the differences are the waits made by dspReset: 10 ms
    // with the reset line at 1, then 10 ms before the first poll.
    const Ticks tenMs = 10 * clockRates.ticksPerMs;
    EXPECT_EQ(device.events[1].at - device.events[0].at, tenMs);
    EXPECT_EQ(device.events[2].at - device.events[1].at, tenMs);
}

TEST_F(DspProtocolTest, StatusNeverRisingGivesUpAfterBoundedAttempts) {
    device.readyOnPulse = 0;
    EXPECT_NE(dspReset(), 0);
    EXPECT_EQ(device.pulses, DSP_RESET_ATTEMPTS);
    // Each attempt polls 65535 times before it gives up, so a dead card ends in a failure code and
    // not in an endless loop. The data port is left alone, since nothing was announced.
    EXPECT_EQ(count('R', DSP_READ_STATUS_PORT), DSP_RESET_ATTEMPTS * 65535);
    EXPECT_EQ(count('R', DSP_READ_DATA_PORT), 0);
}

TEST_F(DspProtocolTest, StatusRisingOnTheSecondAttemptIsFound) {
    device.readyOnPulse = 2;
    EXPECT_EQ(dspReset(), 0);
    EXPECT_EQ(device.pulses, 2);
    // The first attempt uses up its 65535 polls and the second finds the status set on its third.
    EXPECT_EQ(count('R', DSP_READ_STATUS_PORT), 65535 + device.readyAfterPolls);
}

class DspSampleTest : public DspProtocolTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DspSampleTest, ReadSampleWaitsCommandsWaitsReads) {
    device.sample = GetParam();
    // The result is kept in 16 bits so that a sign extension would show: 255 must come back as
    // 0x00FF, not 0xFFFF.
    const uint16_t sample = dspReadSample();
    EXPECT_EQ(sample, GetParam()); // zero-extended, never sign-extended
    EXPECT_EQ(sample >> 8, 0);
    const std::vector<PortEvent> expected = {
        R(DSP_WRITE_PORT, STATUS_SET),       R(DSP_WRITE_PORT, STATUS_SET),         R(DSP_WRITE_PORT, STATUS_CLEAR),
        W(DSP_WRITE_PORT, DSP_DIRECT_INPUT), R(DSP_READ_STATUS_PORT, STATUS_CLEAR), R(DSP_READ_STATUS_PORT, STATUS_SET),
        R(DSP_READ_DATA_PORT, GetParam()),
    };
    EXPECT_EQ(device.events, expected);
}

TEST_P(DspSampleTest, WriteSamplePutsCommandThenByteEachAfterItsWait) {
    // The command makes the device busy again, which is why the expected list has a second group
    // of three status reads before the sample byte.
    dspWriteSample(GetParam());
    const std::vector<PortEvent> expected = {
        R(DSP_WRITE_PORT, STATUS_SET),        R(DSP_WRITE_PORT, STATUS_SET), R(DSP_WRITE_PORT, STATUS_CLEAR),
        W(DSP_WRITE_PORT, DSP_DIRECT_OUTPUT), R(DSP_WRITE_PORT, STATUS_SET), R(DSP_WRITE_PORT, STATUS_SET),
        R(DSP_WRITE_PORT, STATUS_CLEAR),      W(DSP_WRITE_PORT, GetParam()),
    };
    EXPECT_EQ(device.events, expected);
}

// 127, 128 and 129 lie around the point where bit 7 becomes set; 0 and 255 are the ends of the
// range.
INSTANTIATE_TEST_SUITE_P(Samples, DspSampleTest, ::testing::Values(0, 1, 127, 128, 129, 255));

TEST_F(DspProtocolTest, SpeakerOnAndOff) {
    dspSpeakerOn();
    dspSpeakerOff();
    const std::vector<PortEvent> expected = {
        R(DSP_WRITE_PORT, STATUS_SET),     R(DSP_WRITE_PORT, STATUS_SET),      R(DSP_WRITE_PORT, STATUS_CLEAR),
        W(DSP_WRITE_PORT, DSP_SPEAKER_ON), R(DSP_WRITE_PORT, STATUS_SET),      R(DSP_WRITE_PORT, STATUS_SET),
        R(DSP_WRITE_PORT, STATUS_CLEAR),   W(DSP_WRITE_PORT, DSP_SPEAKER_OFF),
    };
    EXPECT_EQ(device.events, expected);
}

TEST(SpinDelay, PassesFollowTheCount) {
    EXPECT_EQ(spinDelayPasses(1), 1u);
    EXPECT_EQ(spinDelayPasses(2), 2u);
    EXPECT_EQ(spinDelayPasses(65535), 65535u);
    // A count of 0 means 65536 passes, as in a 16-bit countdown that decrements before it tests
    // for zero.
    EXPECT_EQ(spinDelayPasses(0), 65536u);
    spinDelay(100); // returns
}

TEST(DspEmulated, ResetAnswers) {
    static const uint8_t samples[] = {128};
    startTestMachine(samples, sizeof samples);
    EXPECT_EQ(dspReset(), 0);
}

// Without the reset's 20 ms on the clock, the first reads take the input from its start.
TEST(DspEmulated, SamplesComeInOrderZeroExtended) {
    static const uint8_t samples[] = {0, 255, 128, 1, 200};
    startTestMachine(samples, sizeof samples);
    for (uint8_t s : samples) EXPECT_EQ(dspReadSample(), s);
    // Five reads used exactly five samples, so none was skipped or converted twice.
    EXPECT_EQ(testSamplesConsumed(), sizeof samples);
    // No result to compare: these calls only have to return, which they would not do if the
    // emulated DSP stayed busy.
    dspWriteSample(0x80);
    dspSpeakerOn();
    dspSpeakerOff();
}

TEST(DspEmulated, NoInputMeansNoDsp) {
    // Without samples the DSP is not attached, so nothing answers the reset and dspReset reports
    // failure.
    startTestMachine(nullptr, 0);
    EXPECT_NE(dspReset(), 0);
}

} // namespace
