// The frame as the terminal's own pixels: sixel decoded by libsixel's own
// decoder (sixel2png, when installed), kitty's payload decoded here, the
// detection's reading of what a terminal answers.
#include "platform/terminal/pixel_picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/terminal/terminal_display.h"
#include "support/scratch_dir.h"

namespace {

uint8_t registers[DAC_ENTRIES * 3];
uint8_t frame[FRAME_PIXELS];

// A frame with thin lines and blocks of many colours on black; register i
// a distinct colour, register 0 black.
void drawFixture() {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        registers[3 * i] = static_cast<uint8_t>(i % 64);
        registers[3 * i + 1] = static_cast<uint8_t>((i * 5) % 64);
        registers[3 * i + 2] = static_cast<uint8_t>(63 - i / 4);
    }
    registers[0] = registers[1] = registers[2] = 0;
    for (int i = 0; i < FRAME_PIXELS; ++i) frame[i] = 0;
    for (int x = 0; x < FRAME_WIDTH; ++x) frame[240 * FRAME_WIDTH + x] = 200; // a one-pixel line across
    for (int y = 0; y < FRAME_HEIGHT; ++y) frame[y * FRAME_WIDTH + 333] = 77; // and one down
    for (int y = 100; y < 180; ++y) {
        for (int x = 40; x < 300; ++x) frame[y * FRAME_WIDTH + x] = static_cast<uint8_t>(1 + (x + y) % 255);
    }
}

uint8_t eightBit(uint8_t level) { return static_cast<uint8_t>(level * 255 / 63); }

bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

TEST(PixelPicture, LayoutIsTheLargestCentredFourByThree) {
    const PixelLayout wide = layoutPixels(120, 39, 10, 20); // 1200 x 780 pixels
    EXPECT_EQ(wide.height, 780);
    EXPECT_EQ(wide.width, 1040);
    EXPECT_EQ(wide.columns, 104);
    EXPECT_EQ(wide.left, 8);
    EXPECT_EQ(wide.rows, 39);
    const PixelLayout tall = layoutPixels(40, 50, 8, 16); // 320 x 800
    EXPECT_EQ(tall.width, 320);
    EXPECT_EQ(tall.height, 240);
    EXPECT_EQ(tall.top, (50 - 15) / 2);
    EXPECT_EQ(layoutPixels(0, 10, 10, 20).width, 0);
    // The largest image the terminal shows (xterm's 1000 x 1000) bounds it, still 4:3 and centred.
    const PixelLayout bounded = layoutPixels(210, 75, 6, 13, 1000, 1000); // 1260 x 975
    EXPECT_EQ(bounded.width, 1000);
    EXPECT_EQ(bounded.height, 750);
    EXPECT_EQ(bounded.columns, 167);
    EXPECT_EQ(bounded.left, (210 - 167) / 2);
    EXPECT_EQ(bounded.top, (75 - 58) / 2);
    EXPECT_EQ(layoutPixels(210, 75, 6, 13, 600, 5000).height, 450);
    // A sixel image's height in whole bands of six: 49 rows of 13 (637 pixels) give 636, 4:3.
    const PixelLayout sixel = layoutSixel(160, 49, 6, 13, 0, 0);
    EXPECT_EQ(sixel.height, 636);
    EXPECT_EQ(sixel.width, 848);
    EXPECT_EQ(layoutSixel(100, 39, 6, 13, 1000, 1000).height, 450); // already whole bands
}

// Smaller: every lit source pixel leaves a lit pixel (the thin lines stay);
// larger: each source pixel repeated.
TEST(PixelPicture, ScalingKeepsThinLines) {
    drawFixture();
    for (const int width : {160, 400, 1280}) {
        const int height = width * 3 / 4;
        std::vector<uint8_t> scaled(static_cast<size_t>(width * height));
        scaleFrame(frame, registers, width, height, scaled.data());
        int across = 0, down = 0;
        for (int x = 0; x < width; ++x) across += scaled[static_cast<size_t>(height / 2 * width + x)] != 0;
        for (int y = 0; y < height; ++y) down += scaled[static_cast<size_t>(y * width + 333 * width / 640)] != 0;
        EXPECT_EQ(across, width) << width;
        EXPECT_EQ(down, height) << width;
    }
}

TEST(PixelPicture, SixelDecodesToTheScaledFrame) {
    if (std::system("command -v sixel2png >/dev/null 2>&1") != 0) GTEST_SKIP() << "sixel2png is not installed";
    drawFixture();
    ScratchDir dir;
    for (const int width : {200, 640, 1000}) {
        const int height = width * 3 / 4;
        std::vector<uint8_t> scaled(static_cast<size_t>(width * height));
        scaleFrame(frame, registers, width, height, scaled.data());
        std::string sixel;
        appendSixel(scaled.data(), registers, width, height, sixel);
        const std::string six = dir.file("frame.six"), png = dir.file("frame.png");
        std::FILE* f = std::fopen(six.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(sixel.data(), 1, sixel.size(), f);
        std::fclose(f);
        ASSERT_EQ(std::system(("sixel2png -i '" + six + "' -o '" + png + "'").c_str()), 0);
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(readPng(png, w, h, rgb));
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        int wrong = 0;
        for (int i = 0; i < width * height; ++i) {
            const uint8_t* want = registers + 3 * scaled[static_cast<size_t>(i)];
            for (int k = 0; k < 3; ++k) {
                // Sixel colours are per cent: within a step of 2.55.
                if (std::abs(rgb[static_cast<size_t>(3 * i + k)] - eightBit(want[k])) > 3) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << width;
    }
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+') v = 62;
        if (c == '/') v = 63;
        if (v < 0) continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count & 0xFF));
        }
    }
    return out;
}

TEST(PixelPicture, KittyPayloadDecodesToTheFrame) {
    drawFixture();
    std::string out;
    appendKittyImage(frame, registers, 104, 39, out);
    // Pieces: ESC _ G keys ; base64 ESC backslash; the first names the image, the last says m=0.
    std::string payload, first;
    size_t at = 0;
    int pieces = 0;
    bool ended = false;
    while ((at = out.find("\x1b_G", at)) != std::string::npos) {
        const size_t semi = out.find(';', at), end = out.find("\x1b\\", at);
        ASSERT_NE(semi, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        const std::string keys = out.substr(at + 3, semi - at - 3);
        if (pieces++ == 0) first = keys;
        ended = keys.find("m=0") != std::string::npos;
        payload += out.substr(semi + 1, end - semi - 1);
        at = end + 2;
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(pieces, 1);
    EXPECT_NE(first.find("a=T,f=24,s=640,v=480,o=z,i=1,p=1,c=104,r=39"), std::string::npos) << first;
    const std::vector<uint8_t> packed = base64Decode(payload);
    std::vector<uint8_t> rgb(static_cast<size_t>(FRAME_PIXELS) * 3);
    uLongf size = static_cast<uLongf>(rgb.size());
    ASSERT_EQ(uncompress(rgb.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    ASSERT_EQ(size, rgb.size());
    int wrong = 0;
    for (int i = 0; i < FRAME_PIXELS; ++i) {
        for (int k = 0; k < 3; ++k)
            wrong += rgb[static_cast<size_t>(3 * i + k)] != eightBit(registers[3 * frame[i] + k]);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PixelPicture, WhatTheTerminalAnswers) {
    struct Case {
        const char* reply;
        TerminalGraphics graphics;
        TerminalAnswers sizes; // its graphics left as they are
    };
    const Case cases[] = {
        {"", TerminalGraphics::Cells, {}},                                 // silent
        {"\x1b[?62;22c", TerminalGraphics::Cells, {}},                     // no sixel
        {"\x1b[?62;4;6;22c", TerminalGraphics::Sixel, {}},                 // sixel (4)
        {"\x1b[?4c", TerminalGraphics::Sixel, {}},                         // 4 alone
        {"\x1b[?64;14c", TerminalGraphics::Cells, {}},                     // 14 is not 4
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c", TerminalGraphics::Kitty, {}},    // kitty
        {"\x1b_Gi=31;ENOENT\x1b\\\x1b[?62c", TerminalGraphics::Cells, {}}, // kitty's query refused
        {"\x1b[?62;4", TerminalGraphics::Cells, {}},                       // cut short
        // The text area, a cell, the largest sixel image (mlterm, foot, xterm answer some of them).
        {"\x1b[4;780;1200t\x1b[?63;4c", TerminalGraphics::Sixel, {TerminalGraphics::Cells, 1200, 780, 0, 0, 0, 0}},
        {"\x1b[4;760;1000t\x1b[6;19;10t\x1b[?1;3;0S\x1b[?63;1;2;3;4;6;7;15;18;22;29c",
         TerminalGraphics::Sixel,
         {TerminalGraphics::Cells, 1000, 760, 10, 19, 0, 0}},
        {"\x1b[?2;0;1000;1000S\x1b[?63;1;2;4;6;9;15;16;22;28c",
         TerminalGraphics::Sixel,
         {TerminalGraphics::Cells, 0, 0, 0, 0, 1000, 1000}},
        // The largest image's answer is not the attributes, whatever its numbers.
        {"\x1b[?2;0;4;4S\x1b[?62;22c", TerminalGraphics::Cells, {TerminalGraphics::Cells, 0, 0, 0, 0, 4, 4}},
        // Refusals, nonsense and huge numbers leave the sizes unsaid.
        {"\x1b[?2;3;0S\x1b[6;0;10t\x1b[4;99999999999999999999;5t\x1b[6;1;2;3t\x1b[?62c",
         TerminalGraphics::Cells,
         {TerminalGraphics::Cells, 5, 1000000, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const TerminalAnswers a = answersFromReply(c.reply);
        EXPECT_EQ(a.graphics, c.graphics) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.areaWidth, c.sizes.areaWidth) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.areaHeight, c.sizes.areaHeight) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.cellWidth, c.sizes.cellWidth) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.cellHeight, c.sizes.cellHeight) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.mostWidth, c.sizes.mostWidth) << testing::PrintToString(c.reply);
        EXPECT_EQ(a.mostHeight, c.sizes.mostHeight) << testing::PrintToString(c.reply);
    }
}

} // namespace
