// Recorded picture sizes: the scale and place of the screen, and the Y4M
// stream's planes at every layout, 4:4:4 and 4:2:0.
#include "platform/media/frame_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/media/y4m_stream.h"
#include "support/scratch_dir.h"

namespace {

// Checks the layout of a recorded picture and the bytes of the Y4M stream written from it. The
// first test feeds sizes and scales to layoutFrame and compares the resulting scale and offsets,
// or the refusal. The second fills the global screen and DAC registers, runs a stream through
// start, holdScreen, write and release for several hand-written layouts, and recomputes every
// sample of the three planes from the layout alone. The file read back must therefore match in
// order, size and value.
TEST(FrameLayout, TheLargestWholeScaleThatFitsCentredOnBlack) {
    struct Case {
        int scale, width, height, defaultScale;
        FrameLayout expected;
    };
    // Scale 0 leaves the choice to layoutFrame, and size 0 by 0 makes the frame exactly the scaled
    // screen. With a size given, the default scale is not used: 1280x720 holds only one 480-line
    // screen, so scale 1 wins over the default 2, with left (1280 - 640) / 2 = 320 and top (720 -
    // 480) / 2 = 120.
    const Case cases[] = {
        {0, 0, 0, 1, {1, 640, 480, 0, 0}},           {0, 0, 0, 2, {2, 1280, 960, 0, 0}},
        {3, 0, 0, 2, {3, 1920, 1440, 0, 0}},         {0, 1920, 1080, 2, {2, 1920, 1080, 320, 60}},
        {0, 1280, 720, 2, {1, 1280, 720, 320, 120}}, {0, 3840, 2160, 2, {4, 3840, 2160, 640, 120}},
        {0, 640, 480, 2, {1, 640, 480, 0, 0}},       {1, 1920, 1080, 2, {1, 1920, 1080, 640, 300}},
        {0, 1282, 962, 1, {2, 1282, 962, 0, 0}}, // a centre of 1 rounds to 0: chroma stays aligned
    };
    for (const Case& c : cases) {
        FrameLayout got;
        std::string reason;
        ASSERT_TRUE(layoutFrame(c.scale, c.width, c.height, c.defaultScale, got, reason)) << reason;
        EXPECT_EQ(c.expected.scale, got.scale) << c.width << "x" << c.height;
        EXPECT_EQ(c.expected.width, got.width) << c.width << "x" << c.height;
        EXPECT_EQ(c.expected.height, got.height) << c.width << "x" << c.height;
        EXPECT_EQ(c.expected.left, got.left) << c.width << "x" << c.height;
        EXPECT_EQ(c.expected.top, got.top) << c.width << "x" << c.height;
    }
    FrameLayout got;
    std::string reason;
    // A scale asked for is taken when the picture fits exactly, and refused a pixel short.
    struct Fit {
        int scale, width, height;
        bool fits;
    };
    // Both directions count: at scale 2 the screen needs 1280x960, so 959 lines or 1279 columns
    // are each enough to refuse it.
    const Fit fits[] = {
        {1, 640, 480, true},   {2, 1280, 960, true},  {3, 1920, 1440, true},  {4, 2560, 1920, true},
        {2, 1280, 959, false}, {2, 1279, 960, false}, {4, 2560, 1919, false}, {2, 1920, 1080, true},
    };
    for (const Fit& f : fits) {
        EXPECT_EQ(f.fits, layoutFrame(f.scale, f.width, f.height, 1, got, reason))
            << "scale " << f.scale << " in " << f.width << "x" << f.height << ": " << reason;
        if (f.fits) {
            EXPECT_EQ(f.scale, got.scale) << f.width << "x" << f.height;
        }
    }
    // 470 lines are fewer than the screen's 480, so not even scale 1 fits. This gets a different
    // message from a requested scale that is too large, as below, where scale 3 needs 1440 lines.
    EXPECT_FALSE(layoutFrame(0, 1280, 470, 2, got, reason));
    EXPECT_NE(std::string::npos, reason.find("cannot hold")) << reason;
    EXPECT_FALSE(layoutFrame(3, 1920, 1080, 2, got, reason));
    EXPECT_NE(std::string::npos, reason.find("does not fit")) << reason;
}

// Reads one frame of a Y4M stream written to a file.
std::vector<uint8_t> writtenFrame(const Y4mStream& stream, const std::string& path, std::string& header) {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    // The stream writes to the descriptor, beneath stdio's buffer, but shares its file offset. The
    // rewind below is needed before reading back from the start.
    EXPECT_EQ(0, stream.writeHeader(fileno(file)));
    EXPECT_EQ(0, stream.writeHeldFrame(fileno(file)));
    std::fflush(file);
    std::rewind(file);
    char line[128] = {};
    EXPECT_NE(nullptr, std::fgets(line, sizeof line, file));
    header = line;
    // The seventh byte stays zero and ends the string for the comparison after six bytes are read.
    char marker[7] = {};
    EXPECT_EQ(6u, std::fread(marker, 1, 6, file));
    EXPECT_STREQ("FRAME\n", marker);
    std::vector<uint8_t> planes;
    // An int, so that a plane byte of 255 is not taken for EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) planes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return planes;
}

TEST(FrameLayout, EveryScreenPixelIsASquareOfItsColourAndTheRestIsBlack) {
    ScratchDir scratch;
    std::memset(framePixels, 0, FRAME_PIXELS);
    uint8_t dac[DAC_ENTRIES * 3] = {};
    // Neighbouring pixels differ by 13, so a sample taken one column off shows up as another
    // palette index.
    for (int i = 0; i < FRAME_PIXELS; ++i) framePixels[i] = static_cast<uint8_t>((i * 13 + i / FRAME_WIDTH) & 0xFF);
    // The remainder keeps each component within the DAC's six bits, 0 to 63.
    for (int i = 0; i < DAC_ENTRIES * 3; ++i) dac[i] = static_cast<uint8_t>((i * 7) % 64);
    std::memcpy(dacRegisters, dac, sizeof dac);
    // The registers are filled directly here, so the change count is raised by hand as well.
    ++dacChanges;
    YuvPalette palette;
    buildYuvPalette(dac, palette);

    struct Case {
        FrameLayout layout;
        Chroma chroma;
        const char* header;
    };
    const Case cases[] = {
        {{1, 640, 480, 0, 0}, Chroma::Full444, "YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n"},
        {{2, 1280, 960, 0, 0}, Chroma::Full444, "YUV4MPEG2 W1280 H960 F60:1 Ip A1:1 C444\n"},
        {{2, 1920, 1080, 320, 60}, Chroma::Quarter420, "YUV4MPEG2 W1920 H1080 F60:1 Ip A1:1 C420jpeg\n"},
        {{4, 2600, 1940, 20, 10}, Chroma::Quarter420, "YUV4MPEG2 W2600 H1940 F60:1 Ip A1:1 C420jpeg\n"},
        {{1, 700, 500, 30, 10}, Chroma::Full444, "YUV4MPEG2 W700 H500 F60:1 Ip A1:1 C444\n"},
    };
    for (const Case& c : cases) {
        const FrameLayout& l = c.layout;
        Y4mStream stream;
        stream.start(l, c.chroma);
        stream.holdScreen();
        std::string header;
        const std::vector<uint8_t> planes = writtenFrame(stream, scratch.file("s.y4m"), header);
        EXPECT_EQ(c.header, header);
        const int cw = c.chroma == Chroma::Quarter420 ? l.width / 2 : l.width;
        const int ch = c.chroma == Chroma::Quarter420 ? l.height / 2 : l.height;
        const int sub = c.chroma == Chroma::Quarter420 ? 2 : 1;
        // At 4:4:4 all three planes have this size; at 4:2:0 the two chroma planes have a quarter
        // of it each. For 1920x1080 that is 2073600 + 2 * 518400 = 3110400 bytes.
        const size_t luma = static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
        const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
        ASSERT_EQ(luma + 2 * chroma, planes.size()) << header;
        // The screen pixel under a frame position, or -1 on the border.
        auto screenAt = [&](int x, int y) {
            // Division rounds towards zero, so a position just left of the screen also gives
            // column 0: with left 320 and scale 2, x = 319 gives -1 / 2 = 0. The border test must
            // therefore look at x and y themselves, not only at the quotients.
            const int sx = (x - l.left) / l.scale, sy = (y - l.top) / l.scale;
            if (x < l.left || y < l.top || sx >= FRAME_WIDTH || sy >= FRAME_HEIGHT) return -1;
            return static_cast<int>(framePixels[sy * FRAME_WIDTH + sx]);
        };
        for (int y = 0; y < l.height; ++y) {
            for (int x = 0; x < l.width; ++x) {
                const int p = screenAt(x, y);
                // The border is black in video range: luma 16 here, and neutral chroma 128 in the
                // planes below.
                ASSERT_EQ(p < 0 ? 16 : palette.y[p], planes[static_cast<size_t>(y * l.width + x)])
                    << header << " Y at " << x << "," << y;
            }
        }
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                // One chroma sample stands for the frame pixel at twice its position. The 4:2:0
                // cases have even offsets and even scales, so each 2x2 block lies within one
                // screen pixel or wholly on the border, and no averaging across colours is
                // involved.
                const int p = screenAt(x * sub, y * sub);
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x);
                ASSERT_EQ(p < 0 ? 128 : palette.u[p], planes[luma + at]) << header << " Cb at " << x << "," << y;
                ASSERT_EQ(p < 0 ? 128 : palette.v[p], planes[luma + chroma + at])
                    << header << " Cr at " << x << "," << y;
            }
        }
        stream.release();
    }
}

} // namespace
