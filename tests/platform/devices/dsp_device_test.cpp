// The emulated DSP driven at its ports, as any program would, without the
// program's driver: the reset handshake on the clock, direct input, the
// direct-output byte, the status bits and the ports it leaves alone.
#include "platform/devices/dsp_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "support/test_machine.h"

namespace {

constexpr uint16_t RESET = 0x226;
constexpr uint16_t READ_DATA = 0x22A;
constexpr uint16_t WRITE = 0x22C; // read: write status
constexpr uint16_t READ_STATUS = 0x22E;
constexpr uint8_t DATA_WAITING = 0x80;

class DspPortsTest : public ::testing::Test {
protected:
    void SetUp() override { startTestMachine(input.data(), input.size(), 48000); }
    bool dataWaiting() { return (inportb(READ_STATUS) & DATA_WAITING) != 0; }
    const std::vector<uint8_t> input{10, 20, 30, 40, 50, 60, 70, 80};
};

TEST_F(DspPortsTest, TheReadyByteComes100MicrosecondsAfterTheResetPulse) {
    EXPECT_FALSE(dataWaiting());
    outportb(RESET, 1);
    EXPECT_FALSE(dataWaiting()) << "nothing while the reset line is high";
    const Ticks pulseEnd = machine->now();
    outportb(RESET, 0);
    // The poll waits for the ready time on the clock rather than spinning.
    EXPECT_TRUE(dataWaiting());
    EXPECT_EQ(machine->now(), pulseEnd + clockRates.ticksPerSecond / 10000);
    EXPECT_EQ(inportb(READ_DATA), 0xAA);
    EXPECT_FALSE(dataWaiting()) << "the byte is read once";
}

TEST_F(DspPortsTest, AResetLineThatNeverRoseGivesNoReadyByte) {
    outportb(RESET, 0);
    EXPECT_FALSE(dataWaiting());
}

TEST_F(DspPortsTest, DirectInputConvertsTheCurrentSampleOncePerCommand) {
    for (size_t i = 0; i < 3; ++i) {
        outportb(WRITE, 0x20);
        ASSERT_TRUE(dataWaiting()) << i;
        EXPECT_EQ(inportb(READ_DATA), input[i]);
        EXPECT_FALSE(dataWaiting()) << i;
    }
    // Reading the data port again converts nothing: the last byte stays.
    EXPECT_EQ(inportb(READ_DATA), input[2]);
    EXPECT_EQ(testSamplesConsumed(), 3u);
}

TEST_F(DspPortsTest, TheByteAfterDirectOutputIsASampleNotACommand) {
    outportb(WRITE, 0x10);
    outportb(WRITE, 0x20); // the sample 0x20, for a speaker there is not
    EXPECT_FALSE(dataWaiting());
    EXPECT_EQ(testSamplesConsumed(), 0u);
    outportb(WRITE, 0x20); // a command again
    EXPECT_TRUE(dataWaiting());
    EXPECT_EQ(inportb(READ_DATA), input[0]);
}

TEST_F(DspPortsTest, NeverBusyAndTheOtherPortsReadFF) {
    EXPECT_EQ(inportb(WRITE) & 0x80, 0);
    outportb(WRITE, 0xD1); // speaker on and off change nothing that can be read
    outportb(WRITE, 0xD3);
    EXPECT_FALSE(dataWaiting());
    for (const uint16_t port :
         std::initializer_list<uint16_t>{0x220, 0x221, 0x224, 0x227, 0x228, 0x22B, 0x22D, 0x22F}) {
        EXPECT_EQ(inportb(port), 0xFF) << std::hex << port;
    }
}

TEST(DspPortsAbsent, WithoutAnInputThereIsNoCard) {
    startTestMachine(nullptr, 0);
    outportb(RESET, 1);
    outportb(RESET, 0);
    EXPECT_EQ(inportb(READ_DATA), 0xFF); // nothing answers: no ready byte 0xAA
}

} // namespace
