// Graphics start-up and plotSymmetric: the four mirror pixels, clipping and colours, read from the frame buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/dos/graphics.h"
#include "platform/machine/machine.h"
#include "screen/graphics.h"
#include "support/test_machine.h"

namespace {

// No plot case shows this value, so an untouched pixel can't pass for a plotted one, even where
// the colour comes out as 0.
constexpr uint8_t BACKGROUND = 0xEE;

struct Pixel {
    int x, y;
};

// Gives each test a newly started machine with graphics open. A failed assertion in SetUp skips
// the test's body, so the tests can draw without checking first.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        startTestMachine(nullptr, 0);
        // The centre is global and a test below moves it, so it is put back before each start-up.
        resetScreen();
        ::testing::internal::CaptureStderr();
        initGraphics();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(errors, "");
        ASSERT_TRUE(graphicsOpen());
    }
};

TEST(DetectSvga, AlwaysMode2) { EXPECT_EQ(detectSvga(), 2); }

// Takes the place of the machine's openDisplay. Its reason turns up in brackets in the expected
// error line.
bool noDisplay(char* reason, size_t size) {
    std::snprintf(reason, size, "%s", "none here");
    return false;
}

// Drawing with graphics not open ends the run with the kernel's status 255.
// Its advice to call initgraph follows a failed start-up, except where the
// machine found no display: the start-up's line has said so already.
TEST(GraphicsKernelStop, TheKernelsMessageFollowsAFailedStartUpUnlessNoDisplayWasTheReason) {
    const struct {
        const char* what;
        bool display;
        const char* output;
    } cases[] = {
        {"no display", false, "Error: Cannot open the display (none here)\n"},
        {"a driver the kernel lacks", true,
         "Error: No driver for this graphics mode\n\nBGI Error: Graphics not initialized (use 'initgraph')\n\n"},
    };
    for (const auto& c : cases) {
        // The statement runs in a child process, so the replaced machine, the redirected stdout
        // and the installed driver don't reach later tests. The matcher compares the whole of the
        // child's stderr, which is why stdout is sent there too.
        EXPECT_EXIT(
            {
                startTestMachine(nullptr, 0);
                static MachineOps ops = *machine;
                ops.openDisplay = noDisplay;
                if (!c.display) machine = &ops;
                // Both streams into one, in the order written.
                dup2(STDERR_FILENO, STDOUT_FILENO);
                setvbuf(stdout, nullptr, _IONBF, 0);
                if (c.display) {
                    // detectSvga reports mode 2, so detection settles on this driver, and the
                    // start-up then fails for want of its code.
                    installuserdriver("Other", detectSvga);
                    int16_t driver = DETECT;
                    int16_t mode = 0;
                    initgraph(&driver, &mode, "");
                    // initgraph only records its failure, so the error line is printed here; in
                    // the other case initGraphics writes it.
                    std::fprintf(stderr, "Error: %s\n", grapherrormsg(graphresult()));
                } else {
                    initGraphics();
                }
                cleardevice();
            },
            ::testing::ExitedWithCode(255), ::testing::Eq(std::string(c.output)))
            << c.what;
    }
}

TEST_F(ScreenTest, CentreIsTheMiddleOfTheScreen) {
    EXPECT_EQ(centerX, 320);
    EXPECT_EQ(centerY, 240);
}

// x and y are offsets from the centre, while pixels holds screen positions. shown is the low byte
// of colour. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct PlotCase {
    const char* name;
    int16_t x, y, colour;
    uint8_t shown;
    std::vector<Pixel> pixels; // every pixel that changes
};

class PlotSymmetricTest : public ScreenTest, public ::testing::WithParamInterface<PlotCase> {};

// The pixels, and the groups marked written for the window: exactly those
// holding a plotted pixel (a group left unmarked would stay stale on screen).
TEST_P(PlotSymmetricTest, SetsTheMirrorPixelsOnTheScreen) {
    const PlotCase& c = GetParam();
    // Both arrays are overwritten after SetUp, so that only what plotSymmetric itself writes and
    // marks is compared.
    std::memset(framePixels, BACKGROUND, sizeof framePixels);
    std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
    plotSymmetric(c.x, c.y, c.colour);
    std::vector<uint8_t> expected(FRAME_PIXELS, BACKGROUND);
    std::vector<bool> marked(FRAME_GROUPS, false);
    for (const Pixel& p : c.pixels) {
        expected[static_cast<size_t>(p.y * FRAME_WIDTH + p.x)] = c.shown;
        // Groups are runs of FRAME_GROUP pixels in row order, so the pixel's index divided by
        // FRAME_GROUP gives its group. Mirror pixels may share one.
        marked[static_cast<size_t>((p.y * FRAME_WIDTH + p.x) / FRAME_GROUP)] = true;
    }
    // ASSERT stops at the first wrong pixel; EXPECT could report a whole screen of them.
    for (int i = 0; i < FRAME_PIXELS; ++i) {
        ASSERT_EQ(framePixels[i], expected[static_cast<size_t>(i)])
            << "pixel (" << i % FRAME_WIDTH << ", " << i / FRAME_WIDTH << ")";
    }
    for (int g = 0; g < FRAME_GROUPS; ++g) {
        ASSERT_EQ(frameGroupsWritten[g] != 0, marked[static_cast<size_t>(g)])
            << "group at (" << g * FRAME_GROUP % FRAME_WIDTH << ", " << g * FRAME_GROUP / FRAME_WIDTH << ")";
    }
}

TEST_F(ScreenTest, ClearingTheScreenMarksEveryGroupWritten) {
    std::memset(framePixels, BACKGROUND, sizeof framePixels);
    // Start-up may have left marks, so they are cleared to make sure the ones found come from
    // cleardevice.
    std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
    cleardevice();
    for (int g = 0; g < FRAME_GROUPS; ++g) ASSERT_NE(frameGroupsWritten[g], 0) << "group " << g;
    for (int i = 0; i < FRAME_PIXELS; ++i) ASSERT_EQ(framePixels[i], 0) << "pixel " << i;
}

// Offsets 10, 20 give columns 320 ± 10 and rows 240 ± 20. A zero offset makes mirrors coincide,
// leaving two pixels or one. Clipping is per pixel: y = 240 gives row 480, which is off the
// screen, and row 0, which is drawn. Colours keep their low byte: 1999 - 7 * 256 = 207, and -1
// becomes 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlotSymmetricTest,
    ::testing::Values(
        PlotCase{"FourMirrors", 10, 20, 7, 7, {{330, 260}, {330, 220}, {310, 260}, {310, 220}}},
        PlotCase{"NegativeOffsetsMirrorTheSame", -10, -20, 7, 7, {{330, 260}, {330, 220}, {310, 260}, {310, 220}}},
        PlotCase{"CentreOnly", 0, 0, 9, 9, {{320, 240}}},
        PlotCase{"ZeroXKeepsTwo", 0, 5, 9, 9, {{320, 245}, {320, 235}}},
        PlotCase{"ZeroYKeepsTwo", 5, 0, 9, 9, {{325, 240}, {315, 240}}},
        PlotCase{"Rows495AndMinus15AreClipped", 100, 255, 9, 9, {}},
        PlotCase{"Row480IsClippedRow0Shown", 100, 240, 9, 9, {{420, 0}, {220, 0}}},
        PlotCase{"Rows479And1Shown", 100, 239, 9, 9, {{420, 479}, {420, 1}, {220, 479}, {220, 1}}},
        PlotCase{"WidestColumns", 255, 10, 3, 3, {{575, 250}, {575, 230}, {65, 250}, {65, 230}}},
        PlotCase{"Colour256IsZero", 5, 5, 256, 0, {{325, 245}, {325, 235}, {315, 245}, {315, 235}}},
        PlotCase{"Colour1999Is207", 5, 5, 1999, 207, {{325, 245}, {325, 235}, {315, 245}, {315, 235}}},
        PlotCase{"Colour300Is44", 5, 5, 300, 44, {{325, 245}, {325, 235}, {315, 245}, {315, 235}}},
        PlotCase{"ColourMinus1Is255", 5, 5, -1, 255, {{325, 245}, {325, 235}, {315, 245}, {315, 235}}}),
    [](const ::testing::TestParamInfo<PlotCase>& info) { return info.param.name; });

// With the centre at (100, 50), offsets 10, 20 must reach (110, 70) and (90, 30), which fails if
// the centre is fixed at start-up.
TEST_F(ScreenTest, ReadsTheCentreForEveryPlot) {
    centerX = 100;
    centerY = 50;
    std::memset(framePixels, 0, sizeof framePixels);
    plotSymmetric(10, 20, 5);
    EXPECT_EQ(framePixels[70 * FRAME_WIDTH + 110], 5);
    EXPECT_EQ(framePixels[30 * FRAME_WIDTH + 90], 5);
    resetScreen();
    EXPECT_EQ(centerX, 320);
}

int16_t declineDetection() { return 0; }

// initGraphics returns after a failure instead of ending the run, so a caller has to ask
// graphicsOpen before drawing.
TEST(InitGraphicsFailure, WritesOneErrorLineToStandardError) {
    startTestMachine(nullptr, 0);
    // A driver installed earlier is asked first; this machine cannot start it.
    installuserdriver("Other", declineDetection);
    ::testing::internal::CaptureStderr();
    initGraphics();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(graphicsOpen());
    EXPECT_EQ(errors, std::string("Error: ") + grapherrormsg(GRAPHICS_NO_DRIVER) + "\n");
}

} // namespace
