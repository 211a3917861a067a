// The emulated DAC on the virtual clock: waiting for a retrace lets one under
// way pass and moves the clock to the first frame start strictly after it;
// writes made at that instant belong to that frame, and no frame shows half
// of a burst.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "palette/vga_palette.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"
#include "platform/dos/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "support/test_machine.h"

namespace {

struct TakenFrame {
    uint64_t number;
    Ticks at;
    uint8_t entry254[3];
    uint8_t entry255[3];
};
std::vector<TakenFrame> taken;
// A second of silence: frames are taken only within the input.
const std::vector<uint8_t> oneSecond(48000, 128);

void noteFrame(uint64_t frame) {
    TakenFrame f{frame, machine->now(), {}, {}};
    std::memcpy(f.entry254, &dacRegisters[3 * 254], 3);
    std::memcpy(f.entry255, &dacRegisters[3 * 255], 3);
    taken.push_back(f);
}

struct StartCase {
    const char* name;
    uint16_t delayMs; // where the clock stands when the upload starts
};

class RetraceTest : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        startTestMachine(oneSecond.data(), oneSecond.size(), 48000);
        resetVgaPalette();
        taken.clear();
        frameSink = noteFrame;
    }
    void TearDown() override { frameSink = nullptr; }
};

TEST_P(RetraceTest, AnUploadTakesTheNextTwoRetraceStarts) {
    if (GetParam().delayMs > 0) delay(GetParam().delayMs);
    const Ticks start = machine->now();
    const Ticks firstBurst = frameStartTicks(frameAfter(start));
    const Ticks secondBurst = frameStartTicks(frameAfter(firstBurst));

    for (uint8_t& v : workPalette.rgb) v = 0x2A;
    taken.clear();
    rotatePalette(0, 1); // 255 entries after one retrace start, entry 255 after the next
    EXPECT_EQ(machine->now(), secondBurst);

    // The frame of the first burst is taken on the way to the second: entries
    // 0..254 are new in it, entry 255 is not yet.
    ASSERT_FALSE(taken.empty());
    const TakenFrame& last = taken.back();
    EXPECT_EQ(frameStartTicks(last.number), firstBurst);
    EXPECT_EQ(last.entry254[0], 0x2A);
    EXPECT_EQ(last.entry255[0], 0x00);
    EXPECT_EQ(dacRegisters[3 * 255], 0x2A);

    // Nothing moves the clock further until something reads or waits.
    rotatePalette(0, 1);
    EXPECT_EQ(machine->now(), frameStartTicks(frameAfter(frameStartTicks(frameAfter(secondBurst)))));
}

INSTANTIATE_TEST_SUITE_P(Starts, RetraceTest,
                         ::testing::Values(StartCase{"AtFrameZero", 0}, StartCase{"MidFrame", 5},
                                           StartCase{"ExactlyAtAFrameStart", 50}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST(Retrace, TheStatusBitIsComputedFromTheClockNotToggled) {
    startTestMachine(oneSecond.data(), oneSecond.size(), 48000);
    // A single read at a frame start sees the retrace; a single read between
    // frame starts does not, and neither moves the clock.
    delay(50); // 50 ms = 3 frames exactly: at the start of frame 3
    EXPECT_NE(inportb(0x3DA) & 0x08, 0);
    delay(1);
    const Ticks t1 = machine->now();
    EXPECT_EQ(inportb(0x3DA) & 0x08, 0);
    EXPECT_EQ(machine->now(), t1);
}

// The registers hold 6 bits: the DAC drops the top two of every byte it is
// given, through its ports and through the BIOS block service alike.
struct MaskCase {
    uint8_t written;
    uint8_t held;
};

class DacMaskTest : public ::testing::TestWithParam<MaskCase> {
protected:
    void SetUp() override { startTestMachine(oneSecond.data(), oneSecond.size(), 48000); }
};

TEST_P(DacMaskTest, APortWriteKeepsTheLowSixBits) {
    outportb(0x3C8, 7);
    for (int c = 0; c < 3; ++c) outportb(0x3C9, GetParam().written);
    uint8_t back[3] = {};
    biosReadDacBlock(7, 1, back);
    for (uint8_t v : back) EXPECT_EQ(v, GetParam().held);
    EXPECT_EQ(dacColour(dacRegisters, 7).red, expandDacLevel(GetParam().held));
}

TEST_P(DacMaskTest, ABiosBlockKeepsTheLowSixBits) {
    const uint8_t rgb[3] = {GetParam().written, GetParam().written, GetParam().written};
    biosSetDacBlock(200, 1, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dacRegisters[3 * 200 + c], GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DacMaskTest,
                         ::testing::Values(MaskCase{0xFF, 63}, MaskCase{0xC0, 0}, MaskCase{0x80 | 0x15, 0x15},
                                           MaskCase{0x40 | 0x2A, 0x2A}, MaskCase{0x3F, 63}, MaskCase{0x00, 0}));

// The one conversion the window, the pictures and the video files share:
// every byte of every component against the rule written out (the 6 bits
// repeated into the low bits, so 0 is black and 63 full intensity).
TEST(DacColour, EveryByteOfEveryComponent) {
    uint8_t registers[DAC_ENTRIES * 3] = {};
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        registers[3 * i] = static_cast<uint8_t>(i);
        registers[3 * i + 1] = static_cast<uint8_t>(255 - i);
        registers[3 * i + 2] = static_cast<uint8_t>(i ^ 0x55);
    }
    const auto expanded = [](int byte) {
        const int level = byte % 64;
        return level * 4 + level / 16;
    };
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(registers, i);
        EXPECT_EQ(c.red, expanded(i)) << i;
        EXPECT_EQ(c.green, expanded(255 - i)) << i;
        EXPECT_EQ(c.blue, expanded(i ^ 0x55)) << i;
    }
    EXPECT_EQ(dacColour(registers, 63).red, 255);
    EXPECT_EQ(dacColour(registers, 255).red, 255);
}

} // namespace
