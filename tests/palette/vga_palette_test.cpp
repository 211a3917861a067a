// VGA palette control: BIOS load and read-back, rotation edge cases, the upload in bursts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "palette/vga_palette.h"
#include "platform/devices/port_bus.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine/machine.h"
#include "support/test_machine.h"

namespace {

// Entry i of the test palette: (i & 63, i >> 6, 7), distinct for every i.
void fillDistinct(PaletteMap& palette) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        // Entry 200 becomes (8, 3, 7); all components stay within the 0 to 63 of a DAC register.
        palette.rgb[3 * i] = static_cast<uint8_t>(i & 63);
        palette.rgb[3 * i + 1] = static_cast<uint8_t>(i >> 6);
        palette.rgb[3 * i + 2] = 7;
    }
}

bool sameEntry(const PaletteMap& a, int i, const PaletteMap& b, int j) {
    return std::memcmp(&a.rgb[3 * i], &b.rgb[3 * j], 3) == 0;
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void expectDacHolds(const PaletteMap& palette) {
    for (int i = 0; i < PALETTE_BYTES; ++i) ASSERT_EQ(dacRegisters[i], palette.rgb[i]) << "DAC byte " << i;
}

class VgaPaletteTest : public ::testing::Test {
protected:
    // The palette state is global and survives from test to test, so the reset gives each one the
    // same start: range 0 to 255 and 255 colours per retrace.
    void SetUp() override {
        startTestMachine(nullptr, 0);
        resetVgaPalette();
    }
};

TEST_F(VgaPaletteTest, StartValues) {
    EXPECT_EQ(rotateFirst, 0);
    EXPECT_EQ(rotateLast, 255);
    EXPECT_EQ(colorsPerRetrace, 255);
    for (uint8_t b : workPalette.rgb) ASSERT_EQ(b, 0);
}

TEST_F(VgaPaletteTest, SetBlockLoadsAllRegistersAndReadBlockReadsThemBack) {
    PaletteMap palette;
    fillDistinct(palette);
    setPaletteBlock(palette);
    expectDacHolds(palette);
    // The work palette is still all zero from the reset, so the match below can only come from
    // reading the registers back.
    readPaletteBlock();
    EXPECT_EQ(std::memcmp(workPalette.rgb, palette.rgb, PALETTE_BYTES), 0);
}

struct RotationCase {
    const char* name;
    uint16_t first, last;
    int16_t direction;
    uint16_t steps;
    int netShift; // entry i of the range ends up with entry F + ((i - F + netShift) mod n)
};

// Inherits the fresh machine and palette state, so a case sets just the range, direction and step
// count.
class RotationTest : public VgaPaletteTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, RotatesTheRangeAndUploadsEveryEntry) {
    const RotationCase& c = GetParam();
    PaletteMap original;
    fillDistinct(original);
    workPalette = original;
    rotateFirst = c.first;
    rotateLast = c.last;
    // No test entry is (63, 63, 63), so an entry the upload skips cannot pass for a loaded one.
    std::memset(dacRegisters, 0x3F, sizeof dacRegisters);
    rotatePalette(c.direction, c.steps);
    const int n = c.last - c.first + 1;
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        int from = i;
        // The second % is needed because C++ keeps the sign of the dividend: for entry 1 of 1 to
        // 255 and a shift of -1, -1 % 255 is -1, plus 255 is 254, so it should hold entry 255. In
        // the range 5 to 9 with shift 2, entry 8 gives (3 + 2) % 5 = 0 and holds entry 5.
        if (i >= c.first && i <= c.last) from = c.first + (((i - c.first + c.netShift) % n) + n) % n;
        ASSERT_TRUE(sameEntry(workPalette, i, original, from)) << "entry " << i << " should hold " << from;
    }
    // Holds for direction 0 as well: nothing rotates, yet the whole palette is uploaded.
    expectDacHolds(workPalette);
}

// Direction 1 moves entries to lower indices, 0 does nothing, and the other values tried, -1 and
// 2, move them up. The range 1 to 255 has 255 entries, so 255 steps bring it back to where it
// began; a range of one entry has nowhere to move.
INSTANTIATE_TEST_SUITE_P(EdgeCases, RotationTest,
                         ::testing::Values(RotationCase{"DirectionZeroChangesNothing", 1, 255, 0, 5, 0},
                                           RotationCase{"OneStepDown", 1, 255, 1, 1, 1},
                                           RotationCase{"TwoHundredFiftyFiveStepsAreIdentity", 1, 255, 1, 255, 0},
                                           RotationCase{"MinusOneRotatesUp", 1, 255, -1, 1, -1},
                                           RotationCase{"TwoRotatesUp", 1, 255, 2, 1, -1},
                                           RotationCase{"TwoThreeStepsUp", 1, 255, 2, 3, -3},
                                           RotationCase{"WholePaletteDown", 0, 255, 1, 1, 1},
                                           RotationCase{"NarrowRange", 5, 9, 1, 2, 2},
                                           RotationCase{"FirstEqualsLastDown", 10, 10, 1, 7, 0},
                                           RotationCase{"FirstEqualsLastUp", 10, 10, 2, 7, 0}),
                         [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

TEST_F(VgaPaletteTest, OneStepDownThenOneStepUpRestores) {
    PaletteMap original;
    fillDistinct(original);
    workPalette = original;
    rotateFirst = 1;
    rotatePalette(1, 1);
    // The entry pushed out at the low end of the range comes back in at index 255, while entry 0
    // lies outside the range and stays.
    EXPECT_TRUE(sameEntry(workPalette, 255, original, 1));
    EXPECT_TRUE(sameEntry(workPalette, 1, original, 2));
    EXPECT_TRUE(sameEntry(workPalette, 0, original, 0));
    rotatePalette(2, 1);
    EXPECT_EQ(std::memcmp(workPalette.rgb, original.rgb, PALETTE_BYTES), 0);
}

// A DAC and retrace stand-in that logs what the upload does.
struct UploadEvent {
    char kind; // 'S' status read, 'I' index write, 'D' data write
    uint8_t value;
    bool interrupts;
};

// Shared with the port handlers, which are plain functions and can't reach the fixture; its
// SetUp() clears the log and the read counter.
std::vector<UploadEvent> uploadLog;
unsigned statusReads = 0;

// Reads 0 and 1 are set, 2 to 4 clear, and read 5 starts a new retrace. The first wait thus takes
// six reads; the next one starts at read 6, still inside that retrace, and ends at read 10.
uint8_t scriptedStatus(uint16_t) {
    // Retrace for two reads out of five, starting inside one: the upload has
    // to let it pass first.
    const uint8_t value = statusReads % 5 < 2 ? VGA_RETRACE_BIT : 0;
    ++statusReads;
    uploadLog.push_back({'S', value, interruptsEnabled()});
    return value;
}

// Only the index port is told apart; any other write in the claimed range is logged as data.
void scriptedDacWrite(uint16_t port, uint8_t value) {
    uploadLog.push_back({port == DAC_WRITE_INDEX_PORT ? 'I' : 'D', value, interruptsEnabled()});
}

struct BurstCase {
    int16_t colorsPerRetrace;
    std::vector<int> bursts;
};

class UploadBurstTest : public VgaPaletteTest, public ::testing::WithParamInterface<BurstCase> {
protected:
    void SetUp() override {
        VgaPaletteTest::SetUp();
        // The machine started by the base SetUp() holds ports of its own, so they are released
        // before the scripted handlers claim them.
        releaseAllPorts();
        uploadLog.clear();
        statusReads = 0;
        claimPorts(DAC_WRITE_INDEX_PORT, DAC_DATA_PORT, nullptr, scriptedDacWrite);
        claimPorts(VGA_INPUT_STATUS_PORT, VGA_INPUT_STATUS_PORT, scriptedStatus, nullptr);
    }
    // Takes the scripted handlers off the ports, so they log nothing for later tests.
    void TearDown() override { releaseAllPorts(); }
};

// Replays the log as a small grammar: each burst is a wait, one index write and then data bytes,
// until the log ends. An event out of place stops the test at the ASSERT for its position.
TEST_P(UploadBurstTest, EachBurstFollowsARetraceStartWithInterruptsOff) {
    fillDistinct(workPalette);
    rotateFirst = 1;
    colorsPerRetrace = GetParam().colorsPerRetrace;
    rotatePalette(1, 1);

    std::vector<int> bursts;
    std::vector<uint8_t> data;
    size_t i = 0;
    int nextIndex = 0;
    while (i < uploadLog.size()) {
        // The waits: a run of set (the retrace under way), a run of clear, one set.
        size_t sets = 0, clears = 0;
        while (i < uploadLog.size() && uploadLog[i].kind == 'S' && uploadLog[i].value != 0) ++sets, ++i;
        while (i < uploadLog.size() && uploadLog[i].kind == 'S' && uploadLog[i].value == 0) ++clears, ++i;
        // Starting to write within a retrace already under way would leave too little of it for
        // the burst, so at least one clear read has to come first.
        ASSERT_GE(clears, 1u) << "a burst must wait for a new retrace";
        ASSERT_LT(i, uploadLog.size());
        ASSERT_EQ(uploadLog[i].kind, 'S');
        ASSERT_NE(uploadLog[i].value, 0);
        // Covers the whole wait, with the closing set read included: for the first one sets is 2,
        // clears is 3 and i is 5, so reads 0 to 5 are checked.
        for (size_t s = i - sets - clears; s <= i; ++s) ASSERT_TRUE(uploadLog[s].interrupts);
        ++i;
        ASSERT_LT(i, uploadLog.size());
        ASSERT_EQ(uploadLog[i].kind, 'I');
        // Each burst sets the index afresh and has to go on where the last one stopped: after 100
        // and 100 colours the third starts at 200.
        EXPECT_EQ(uploadLog[i].value, nextIndex);
        EXPECT_FALSE(uploadLog[i].interrupts);
        ++i;
        int bytes = 0;
        while (i < uploadLog.size() && uploadLog[i].kind == 'D') {
            EXPECT_FALSE(uploadLog[i].interrupts);
            data.push_back(uploadLog[i].value);
            ++bytes, ++i;
        }
        // A burst may only break between colours, never within a red, green and blue triple.
        ASSERT_EQ(bytes % 3, 0);
        bursts.push_back(bytes / 3);
        nextIndex += bytes / 3;
    }
    EXPECT_EQ(bursts, GetParam().bursts);
    // The joined bursts must give the whole palette, entry 0 included, though the rotation starts
    // at entry 1.
    ASSERT_EQ(data.size(), static_cast<size_t>(PALETTE_BYTES));
    EXPECT_EQ(std::memcmp(data.data(), workPalette.rgb, PALETTE_BYTES), 0);
    EXPECT_TRUE(interruptsEnabled());
}

std::vector<int> ones(int n) { return std::vector<int>(static_cast<size_t>(n), 1); }

// The last burst takes what is left of the 256 entries: 255 leaves a burst of 1, 100 leaves 56,
// and 300 is cut to 256.
INSTANTIATE_TEST_SUITE_P(ColorsPerRetrace, UploadBurstTest,
                         ::testing::Values(BurstCase{255, {255, 1}}, BurstCase{256, {256}},
                                           BurstCase{100, {100, 100, 56}}, BurstCase{300, {256}},
                                           BurstCase{128, {128, 128}}, BurstCase{1, ones(256)}));

TEST_F(VgaPaletteTest, UploadOnTheEmulatedDacMovesToTheNextRetraces) {
    fillDistinct(workPalette);
    std::memset(dacRegisters, 0x3F, sizeof dacRegisters);
    // Here the machine's own DAC and retrace are in use, and the clock has to move on because the
    // upload waits for a retrace before it writes.
    const Ticks before = machine->now();
    rotatePalette(0, 1);
    expectDacHolds(workPalette);
    EXPECT_GT(machine->now(), before);
}

} // namespace
