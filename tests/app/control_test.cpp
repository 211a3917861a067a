// Application control: handleKey's table over every byte, the count sequences, per-mode settings,
// the start-up steps and the mode dispatchers.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/conio.h"
#include "screen/graphics.h"
#include "support/scratch_dir.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

// Each key test builds a whole ControlState, installs it in the globals currentMode and
// modeSettings, lets handleKey act, and compares every mode's settings with a separately computed
// expectation. The key buffer is shared as well: a marker typed behind the input shows how many
// bytes handleKey took. The later tests run the start-up steps and then prepareMode and runMode on
// a test machine fed with silence. Because all this state is global, the fixtures reset or
// overwrite it before each test body, and handleAndCheck does so again for each key.
constexpr uint8_t MARKER = 'z';

// What a key should do, apart from the mode it is pressed in; expectedAfter turns it into a state,
// since Increase and Decrease mean different things for each adjust target.
enum class Effect { None, Quit, Clouds, Colshift, Default, SelectCount, SelectCurve, Increase, Decrease };

// One key as handleKey meets it: the byte passed in and, for an extended key, the scan code it
// must fetch itself. The name becomes part of a test name, so it must be unique and hold only
// letters, digits and underscores.
struct KeyCase {
    const char* name;
    uint8_t first;
    int second; // -1: no second byte is read
    Effect effect;
};

// The near misses matter as much as the hits. 0x9B and 0xE1 are Esc and 'a' with bit 7 set, so
// masking to seven bits would show; 0xE0 must not fetch a second byte; and Esc or 'a' after a zero
// must be looked up as a scan code, not as a character.
const KeyCase KEY_CASES[] = {
    {"Esc", 0x1B, -1, Effect::Quit},
    {"a", 0x61, -1, Effect::Clouds},
    {"b", 0x62, -1, Effect::Colshift},
    {"c", 0x63, -1, Effect::Default},
    {"UpperA", 0x41, -1, Effect::None},
    {"UpperB", 0x42, -1, Effect::None},
    {"UpperC", 0x43, -1, Effect::None},
    {"x", 0x78, -1, Effect::None},
    {"EscPlus128", 0x9B, -1, Effect::None},
    {"aPlus128", 0xE1, -1, Effect::None},
    {"Byte128", 0x80, -1, Effect::None},
    {"Byte255", 0xFF, -1, Effect::None},
    {"ByteE0", 0xE0, -1, Effect::None},
    {"F1", 0x00, 0x3B, Effect::None},
    {"F2", 0x00, 0x3C, Effect::SelectCount},
    {"F3", 0x00, 0x3D, Effect::SelectCurve},
    {"Up", 0x00, 0x48, Effect::Increase},
    {"Down", 0x00, 0x50, Effect::Decrease},
    {"Left", 0x00, 0x4B, Effect::None},
    {"CtrlF1", 0x00, 0x5E, Effect::None},
    {"ShiftF2", 0x00, 0x55, Effect::None},
    {"ZeroThenEsc", 0x00, 0x1B, Effect::None},
    {"ZeroThena", 0x00, 0x61, Effect::None},
    {"ZeroThenZero", 0x00, 0x00, Effect::None},
    {"ZeroThenUpPlus128", 0x00, 0xC8, Effect::None},
};

// A copy of the control globals by value, so an expected state can be worked out without touching
// the live one.
struct ControlState {
    DisplayMode mode;
    ModeSettings settings[DRAWING_MODE_COUNT];
};

// Every mode: 300 points, sigmoidCurve, the given adjust target.
ControlState startState(DisplayMode mode, int16_t target) {
    ControlState s{mode, {}};
    for (ModeSettings& m : s.settings) m = ModeSettings{target, 300, sigmoidCurve};
    return s;
}

// Overwrites the mode and every mode's settings, so nothing a previous key changed reaches the
// next case.
void install(const ControlState& s) {
    currentMode = s.mode;
    for (int m = 0; m < DRAWING_MODE_COUNT; ++m) modeSettings[m] = s.settings[m];
}

// Holds only for a state from startState, as the results are fixed numbers: 300 points grow by
// half to 450 or shrink by a third to 200. Only the settings of the mode in force at the key press
// may change, so start.mode must be a drawing mode.
ControlState expectedAfter(Effect effect, const ControlState& start) {
    ControlState s = start;
    ModeSettings& own = s.settings[start.mode];
    const bool curve = own.adjustTarget == ADJUST_CURVE;
    switch (effect) {
    case Effect::None: break;
    case Effect::Quit: s.mode = MODE_QUIT; break;
    case Effect::Clouds: s.mode = MODE_CLOUDS; break;
    case Effect::Colshift: s.mode = MODE_COLSHIFT; break;
    case Effect::Default: s.mode = MODE_DEFAULT; break;
    case Effect::SelectCount: own.adjustTarget = ADJUST_COUNT; break;
    case Effect::SelectCurve: own.adjustTarget = ADJUST_CURVE; break;
    case Effect::Increase:
        // There are just two curves and the start is sigmoidCurve, so up and down both lead to
        // rootCurve.
        if (curve)
            own.amplitudeCurve = rootCurve;
        else
            own.pointCount = 450;
        break;
    case Effect::Decrease:
        if (curve)
            own.amplitudeCurve = rootCurve;
        else
            own.pointCount = 200;
        break;
    }
    return s;
}

void expectState(const ControlState& expected) {
    EXPECT_EQ(currentMode, expected.mode);
    // All modes are compared, not just the current one, so a key that reaches into another mode's
    // settings fails here.
    for (int m = 0; m < DRAWING_MODE_COUNT; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(modeSettings[m].adjustTarget, expected.settings[m].adjustTarget);
        EXPECT_EQ(modeSettings[m].pointCount, expected.settings[m].pointCount);
        // Compares addresses, not table contents, so the curves are told apart even while the
        // tables are all zero.
        EXPECT_EQ(modeSettings[m].amplitudeCurve, expected.settings[m].amplitudeCurve);
    }
}

// Types the second byte (if any) and a marker, handles the first byte, and
// checks that exactly the second byte was taken from the buffer.
void handleAndCheck(uint8_t first, int second, Effect effect, DisplayMode mode, int16_t target) {
    const ControlState start = startState(mode, target);
    install(start);
    std::vector<uint8_t> typed;
    if (second >= 0) typed.push_back(static_cast<uint8_t>(second));
    typed.push_back(MARKER);
    typeTestKeys(typed.data(), typed.size());
    handleKey(first);
    expectState(expectedAfter(effect, start));
    // An ASSERT, so that getch is not called on an empty buffer when handleKey took too much.
    // Reading the marker also empties the buffer for the next case, which the long loops need
    // because they do not restart the machine between keys.
    ASSERT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), MARKER) << "handleKey read the wrong number of bytes";
}

class ControlTest : public ::testing::Test {
protected:
    // A machine without sound input, and the control globals back at their program-start values.
    void SetUp() override {
        startTestMachine(nullptr, 0);
        resetControl();
    }
};

class HandleKeyTest : public ControlTest,
                      public ::testing::WithParamInterface<std::tuple<KeyCase, DisplayMode, int16_t>> {};

TEST_P(HandleKeyTest, FollowsTheTable) {
    const KeyCase& c = std::get<0>(GetParam());
    handleAndCheck(c.first, c.second, c.effect, std::get<1>(GetParam()), std::get<2>(GetParam()));
}

// 25 keys in 3 modes with 2 adjust targets make 150 tests; mode and target go into the name to
// keep the names distinct.
INSTANTIATE_TEST_SUITE_P(Keys, HandleKeyTest,
                         ::testing::Combine(::testing::ValuesIn(KEY_CASES),
                                            ::testing::Values(MODE_CLOUDS, MODE_DEFAULT, MODE_COLSHIFT),
                                            ::testing::Values(ADJUST_COUNT, ADJUST_CURVE)),
                         [](const ::testing::TestParamInfo<std::tuple<KeyCase, DisplayMode, int16_t>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_Mode" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == ADJUST_CURVE ? "_Curve" : "_Count");
                         });

Effect firstByteEffect(int byte) {
    switch (byte) {
    case 0x1B: return Effect::Quit;
    case 0x61: return Effect::Clouds;
    case 0x62: return Effect::Colshift;
    case 0x63: return Effect::Default;
    default: return Effect::None;
    }
}

// Applies only to a byte that follows a zero; 0x61 selects clouds as a first byte but does nothing
// here.
Effect scanCodeEffect(int code) {
    switch (code) {
    case 0x3C: return Effect::SelectCount;
    case 0x3D: return Effect::SelectCurve;
    case 0x48: return Effect::Increase;
    case 0x50: return Effect::Decrease;
    default: return Effect::None;
    }
}

// First bytes start at 1 because 0 announces a scan code; the second loop covers it with all 256
// codes. That is 511 keys for each pair of mode and target.
TEST_F(ControlTest, EveryFirstByteAndEveryScanCode) {
    for (DisplayMode mode = MODE_CLOUDS; mode <= MODE_COLSHIFT; ++mode) {
        for (int16_t target : {ADJUST_COUNT, ADJUST_CURVE}) {
            for (int first = 1; first < 256; ++first) {
                SCOPED_TRACE(first);
                handleAndCheck(static_cast<uint8_t>(first), -1, firstByteEffect(first), mode, target);
            }
            for (int second = 0; second < 256; ++second) {
                SCOPED_TRACE(second);
                handleAndCheck(0, second, scanCodeEffect(second), mode, target);
            }
        }
    }
}

// Collects the count after each step, without the start value; growPointCount changes n in place,
// so each step builds on the last.
std::vector<int16_t> growFrom(int16_t start, int steps) {
    std::vector<int16_t> seen;
    int16_t n = start;
    for (int i = 0; i < steps; ++i) {
        growPointCount(n);
        seen.push_back(n);
    }
    return seen;
}

std::vector<int16_t> shrinkFrom(int16_t start, int steps) {
    std::vector<int16_t> seen;
    int16_t n = start;
    for (int i = 0; i < steps; ++i) {
        shrinkPointCount(n);
        seen.push_back(n);
    }
    return seen;
}

// Growth is by half, rounded down, with a ceiling of 2000: 3 gives 4, 1066 gives 1599, and 1334
// would give 2001 but stops at 2000. A further step at the ceiling changes nothing.
TEST(PointCount, UpSequences) {
    EXPECT_EQ(growFrom(2, 19), (std::vector<int16_t>{3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066,
                                                     1599, 2000, 2000}));
    EXPECT_EQ(growFrom(200, 6), (std::vector<int16_t>{300, 450, 675, 1012, 1518, 2000}));
    EXPECT_EQ(growFrom(300, 5), (std::vector<int16_t>{450, 675, 1012, 1518, 2000}));
    EXPECT_EQ(growFrom(1599, 1), (std::vector<int16_t>{2000}));
    EXPECT_EQ(growFrom(1334, 1), (std::vector<int16_t>{2000}));
}

// Shrinking takes two thirds, rounded up: 2000 gives 1334 and 200 gives 134. Rounding up is also
// what makes 2 the floor, since two thirds of 2 is 1.33 and becomes 2 again. Down therefore does
// not always undo up: 200 grows to 300 and returns, but 3 grows to 4 and stays at 3 only because
// 2.67 rounds up.
TEST(PointCount, DownSequences) {
    EXPECT_EQ(shrinkFrom(2000, 19),
              (std::vector<int16_t>{1334, 890, 594, 396, 264, 176, 118, 79, 53, 36, 24, 16, 11, 8, 6, 4, 3, 2, 2}));
    EXPECT_EQ(shrinkFrom(300, 13), (std::vector<int16_t>{200, 134, 90, 60, 40, 27, 18, 12, 8, 6, 4, 3, 2}));
    EXPECT_EQ(shrinkFrom(200, 3), (std::vector<int16_t>{134, 90, 60}));
    EXPECT_EQ(shrinkFrom(3, 1), (std::vector<int16_t>{2}));
}

TEST(PointCount, ToggleCurveAlternates) {
    const int16_t* curve = sigmoidCurve;
    toggleCurve(curve);
    EXPECT_EQ(curve, rootCurve);
    toggleCurve(curve);
    EXPECT_EQ(curve, sigmoidCurve);
}

// The scan code must be in the buffer before the call, because handleKey fetches it as soon as it
// sees the zero.
void pressExtended(uint8_t scanCode) {
    typeTestKeys(&scanCode, 1);
    handleKey(0);
}

// The curve pointers are null and the counts zero until settings are installed or loaded, so a
// test that adjusts them has to fill them in first.
TEST_F(ControlTest, ProgramStartValues) {
    EXPECT_EQ(currentMode, MODE_COLSHIFT);
    for (const ModeSettings& s : modeSettings) {
        EXPECT_EQ(s.adjustTarget, 0);
        EXPECT_EQ(s.pointCount, 0);
        EXPECT_EQ(s.amplitudeCurve, nullptr);
    }
}

// Covers the way back from rootCurve, which the table tests miss as they start from sigmoidCurve;
// the point count must stay out of it.
TEST_F(ControlTest, CurveTargetThenUpThenDown) {
    install(startState(MODE_CLOUDS, ADJUST_COUNT));
    pressExtended(0x3D);
    pressExtended(0x48);
    EXPECT_EQ(modeSettings[MODE_CLOUDS].amplitudeCurve, rootCurve);
    pressExtended(0x50);
    EXPECT_EQ(modeSettings[MODE_CLOUDS].amplitudeCurve, sigmoidCurve);
    EXPECT_EQ(modeSettings[MODE_CLOUDS].pointCount, 300);
}

TEST_F(ControlTest, AdjustTargetIsPerMode) {
    install(startState(MODE_DEFAULT, ADJUST_COUNT));
    pressExtended(0x3D);
    EXPECT_EQ(modeSettings[MODE_DEFAULT].adjustTarget, ADJUST_CURVE);
    EXPECT_EQ(modeSettings[MODE_CLOUDS].adjustTarget, ADJUST_COUNT);
    EXPECT_EQ(modeSettings[MODE_COLSHIFT].adjustTarget, ADJUST_COUNT);
    handleKey('a');
    pressExtended(0x48); // clouds still adjusts its count
    EXPECT_EQ(modeSettings[MODE_CLOUDS].pointCount, 450);
    handleKey('c');
    pressExtended(0x3C);
    EXPECT_EQ(modeSettings[MODE_DEFAULT].adjustTarget, ADJUST_COUNT);
}

TEST_F(ControlTest, SettingsSurviveModeChanges) {
    for (DisplayMode m = MODE_CLOUDS; m <= MODE_COLSHIFT; ++m) {
        modeSettings[m] = ModeSettings{ADJUST_COUNT, DISPLAY_MODES[m].initialPointCount, sigmoidCurve};
    }
    // The default mode goes from 200 to 300 to 450, the colour-shift mode from 2000 to 1334, and
    // clouds keeps its 300.
    handleKey('c');
    pressExtended(0x48);
    pressExtended(0x48);
    handleKey('b');
    EXPECT_EQ(currentMode, MODE_COLSHIFT);
    pressExtended(0x50);
    handleKey('c');
    EXPECT_EQ(currentMode, MODE_DEFAULT);
    EXPECT_EQ(modeSettings[MODE_DEFAULT].pointCount, 450);
    EXPECT_EQ(modeSettings[MODE_COLSHIFT].pointCount, 1334);
    EXPECT_EQ(modeSettings[MODE_CLOUDS].pointCount, 300);
}

TEST(CheckSoundCard, WithoutACardTheProcessEndsWithStatus1) {
    startTestMachine(nullptr, 0);
    // The check runs in a child process, so the exit does not end the test run. The anchored
    // pattern allows nothing else on standard error.
    EXPECT_EXIT(checkSoundCard(), ::testing::ExitedWithCode(1), "^Cannot initialize SB\\.\n$");
}

TEST(CheckSoundCard, WithACardItReturns) {
    static const uint8_t samples[] = {128};
    startTestMachine(samples, 1);
    checkSoundCard();
    SUCCEED();
}

TEST(LoadPaletteMaps, SetsTheInitialSettingsAndReadsEachModesFile) {
    resetControl();
    resetPaletteMaps();
    resetTables();
    buildTables();
    // Set before loading, so that a loader that wrote this field would be noticed.
    modeSettings[MODE_DEFAULT].adjustTarget = ADJUST_CURVE;
    {
        ScratchDir scratch;
        scratch.enter();
        std::ofstream("clouds.map") << "4 8 12\n";
        std::ofstream("default.map") << "16 20 24\n";
        std::ofstream("colshift.map") << "28 32 36\n";
        loadPaletteMaps();
    }

    for (DisplayMode m = MODE_CLOUDS; m <= MODE_COLSHIFT; ++m) {
        EXPECT_EQ(modeSettings[m].pointCount, DISPLAY_MODES[m].initialPointCount);
        EXPECT_EQ(modeSettings[m].amplitudeCurve, sigmoidCurve);
    }
    EXPECT_EQ(modeSettings[MODE_DEFAULT].adjustTarget, ADJUST_CURVE); // not set by the loader
    EXPECT_EQ(DISPLAY_MODES[MODE_CLOUDS].initialPointCount, 300);
    EXPECT_EQ(DISPLAY_MODES[MODE_DEFAULT].initialPointCount, 200);
    EXPECT_EQ(DISPLAY_MODES[MODE_COLSHIFT].initialPointCount, 2000);
    // File values are stored divided by four, 4 8 12 becoming 1 2 3. Each file has different
    // numbers, so a map loaded into the wrong mode shows, and the byte after the single colour
    // must be zero.
    const uint8_t expected[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(std::memcmp(paletteMaps[m].rgb, expected[m], 3), 0) << m;
        EXPECT_EQ(paletteMaps[m].rgb[3], 0) << m;
    }
}

// prepareMode and runMode on the test machine, with all-silent input.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        samples_.assign(64, 128);
        startProgramOnTestMachine(samples_.data(), samples_.size());
        for (DisplayMode m = MODE_CLOUDS; m <= MODE_COLSHIFT; ++m) {
            modeSettings[m] = ModeSettings{ADJUST_COUNT, DISPLAY_MODES[m].initialPointCount, sigmoidCurve};
            // Values stay below 64, the range of a 6-bit DAC register, and the offset of 10 per
            // mode makes the three palettes differ from the first byte on.
            for (int i = 0; i < PALETTE_BYTES; ++i) paletteMaps[m].rgb[i] = static_cast<uint8_t>((i + 10 * m) % 64);
        }
    }
    std::vector<uint8_t> samples_;
};

TEST_F(DispatchTest, PrepareLoadsTheModesPaletteAndLeavesTrailsOfCloudsAndDefault) {
    for (DisplayMode m : {MODE_CLOUDS, MODE_DEFAULT}) {
        // A sentinel: clouds and default must leave it alone, and as it is still 77 after the
        // loop, the zero at the end proves that the colour-shift mode cleared the trails.
        trailX[1][5] = 77;
        prepareMode(m);
        EXPECT_EQ(std::memcmp(dacRegisters, paletteMaps[m].rgb, PALETTE_BYTES), 0) << m;
        EXPECT_EQ(trailX[1][5], 77);
    }
    prepareMode(MODE_COLSHIFT);
    EXPECT_EQ(std::memcmp(dacRegisters, paletteMaps[MODE_COLSHIFT].rgb, PALETTE_BYTES), 0);
    EXPECT_EQ(std::memcmp(workPalette.rgb, paletteMaps[MODE_COLSHIFT].rgb, PALETTE_BYTES), 0);
    EXPECT_EQ(rotateFirst, 1);
    EXPECT_EQ(trailX[1][5], 0);
}

struct RunCase {
    DisplayMode mode;
    uint8_t colourOfFirstPoint;
};

class RunModeTest : public DispatchTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunModeTest, RunsTheModesLoopOnceWhenAKeyIsWaiting) {
    prepareMode(GetParam().mode);
    const uint8_t key = 'x';
    typeTestKeys(&key, 1);
    // A fill that none of the expected colours equals; without it, colour 0 of the clouds mode
    // could not be told from an untouched pixel.
    std::memset(framePixels, 0xEE, sizeof framePixels);
    runMode(GetParam().mode);
    EXPECT_EQ(testSamplesConsumed(), 2u);
    EXPECT_NE(kbhit(), 0); // the key is left for the main loop
    // Silence is sample 128, for which angleCurve and sigmoidCurve both hold 122. The first arm's
    // vector at step 122 is (263, 144), and shortened in the ratio of 122 to about 256 it gives
    // (125, 68).
    EXPECT_EQ(trailX[0][0], 125);
    EXPECT_EQ(trailY[0][0], 68);
    // The mirror image at (centerX + x, centerY - y), so column 445 of row 172.
    EXPECT_EQ(framePixels[(240 - 68) * FRAME_WIDTH + 320 + 125], GetParam().colourOfFirstPoint);
}

// Slot 0 draws in colour 0 in the clouds mode, 40 in the default mode, penColor 1 in the colour-shift mode.
INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(RunCase{MODE_CLOUDS, 0}, RunCase{MODE_DEFAULT, 40},
                                           RunCase{MODE_COLSHIFT, 1}));

} // namespace
