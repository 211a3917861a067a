// The frame as text cells, and the bytes that bring a terminal to them.
#include "platform/terminal/cell_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/terminal/terminal_screen.h"
#include "program_fixture.h"

namespace {

const CellStyle STYLES[] = {CellStyle::HalfBlocks, CellStyle::Braille};

// Terminal areas: the pty of the tests, a wide one, a tall one, odd and even
// widths, tiny, and larger than one dot a pixel.
struct Area {
    int columns, rows;
};
const Area AREAS[] = {{100, 39}, {160, 49}, {80, 60}, {81, 23}, {7, 3}, {1000, 400}};

uint8_t registers[DAC_ENTRIES * 3];

// Register i a distinct colour, brighter with i; register 0 black.
void rampPalette() {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        registers[3 * i] = static_cast<uint8_t>(i / 4);
        registers[3 * i + 1] = static_cast<uint8_t>((i * 7) % 64 / 2 + (i > 0 ? 1 : 0));
        registers[3 * i + 2] = static_cast<uint8_t>(63 - i / 4);
    }
    registers[0] = registers[1] = registers[2] = 0;
}

class CellPicture : public ::testing::Test {
protected:
    void SetUp() override {
        startProgramOnTestMachine(nullptr, 0);
        std::memset(framePixels, 0, sizeof framePixels);
        rampPalette();
    }
};

std::vector<Cell> convert(const CellLayout& layout, CellStyle style, ColourDepth depth = ColourDepth::TrueColour) {
    std::vector<Cell> cells(static_cast<size_t>(layout.width * layout.height));
    convertFrame(framePixels, registers, layout, style, depth, cells.data());
    return cells;
}

uint32_t rgbOf(int index) {
    const DacColour c = dacColour(registers, index);
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

// The figure's kind of frame: mirrored trails of a few hundred points.
void drawFigure() {
    uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int16_t x = static_cast<int16_t>(seed >> 16) % 320;
        seed = seed * 1103515245u + 12345u;
        const int16_t y = static_cast<int16_t>(seed >> 16) % 240;
        plotSymmetric(x, y, static_cast<int16_t>(1 + i % 255));
    }
}

TEST_F(CellPicture, LayoutKeepsTheShapeCentredInsideTheArea) {
    for (CellStyle style : STYLES) {
        for (const Area& a : AREAS) {
            SCOPED_TRACE(testing::Message() << a.columns << "x" << a.rows);
            const CellLayout l = layoutCells(a.columns, a.rows, style);
            ASSERT_GT(l.height, 0);
            EXPECT_LE(l.left + l.width, a.columns);
            EXPECT_LE(l.top + l.height, a.rows);
            // Centred to the cell, and 4:3 with cells twice as tall as wide.
            EXPECT_LE(std::abs((a.columns - l.width) - 2 * l.left), 1);
            EXPECT_LE(std::abs((a.rows - l.height) - 2 * l.top), 1);
            EXPECT_LE(std::abs(3 * l.width - 8 * l.height), 3);
            // It fills the area unless a dot would be smaller than a pixel.
            const bool fills = l.width + 3 > a.columns || l.height == a.rows;
            EXPECT_TRUE(fills || l.dotsAcross == FRAME_WIDTH || l.dotsDown == FRAME_HEIGHT);
            EXPECT_LE(l.dotsAcross, FRAME_WIDTH);
            EXPECT_LE(l.dotsDown, FRAME_HEIGHT);
        }
    }
}

// Lights one pixel and checks the cells lit: where it is, in its colour, and
// at most the two on either side of a mirror axis.
void expectPixelInItsCell(const CellLayout& l, CellStyle style, int x, int y) {
    SCOPED_TRACE(testing::Message() << l.width << "x" << l.height << " pixel " << x << "," << y);
    framePixels[y * FRAME_WIDTH + x] = 200;
    const std::vector<Cell> cells = convert(l, style);
    framePixels[y * FRAME_WIDTH + x] = 0;
    int lit = 0;
    for (int r = 0; r < l.height; ++r) {
        for (int c = 0; c < l.width; ++c) {
            const Cell& cell = cells[static_cast<size_t>(r * l.width + c)];
            if (cell.glyph == ' ') continue;
            ++lit;
            EXPECT_TRUE(cell.fore == rgbOf(200) || cell.back == rgbOf(200));
            EXPECT_LE(std::abs(c - x * l.width / FRAME_WIDTH), 1);
            EXPECT_LE(std::abs(r - y * l.height / FRAME_HEIGHT), 1);
        }
    }
    EXPECT_GE(lit, 1);
    EXPECT_LE(lit, 4);
}

// Every pixel of a diagonal (so every column and every row), and the mirror
// axes and corners in every area.
TEST_F(CellPicture, EveryLitPixelLightsTheCellItIsIn) {
    const int xs[] = {0, 1, 319, 320, 321, 639};
    const int ys[] = {0, 1, 239, 240, 241, 479};
    for (CellStyle style : STYLES) {
        for (const Area& a : AREAS) {
            const CellLayout l = layoutCells(a.columns, a.rows, style);
            for (int x : xs) {
                for (int y : ys) expectPixelInItsCell(l, style, x, y);
            }
        }
        for (const Area& a : {AREAS[0], AREAS[3]}) {
            const CellLayout l = layoutCells(a.columns, a.rows, style);
            for (int x = 0; x < FRAME_WIDTH; ++x)
                expectPixelInItsCell(l, style, x, x * (FRAME_HEIGHT - 1) / (FRAME_WIDTH - 1));
        }
    }
}

// A whole cell's worth of pixels, one bright among dim ones: the cell shows the bright one.
TEST_F(CellPicture, ACellTakesTheBrightestColourAmongItsPixels) {
    for (CellStyle style : STYLES) {
        const CellLayout l = layoutCells(20, 8, style); // about 30 x 30 pixels a cell
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) framePixels[y * FRAME_WIDTH + x] = 10;
        }
        framePixels[5 * FRAME_WIDTH + 7] = 250;
        const Cell first = convert(l, style)[0];
        EXPECT_EQ(first.fore, rgbOf(250));
    }
}

// Lit means not black, whichever index: a palette whose index 0 is a colour lights every cell.
TEST_F(CellPicture, IndexZeroLightsWhereItIsNotBlack) {
    registers[0] = 20;
    for (CellStyle style : STYLES) {
        const CellLayout l = layoutCells(100, 39, style);
        for (const Cell& cell : convert(l, style)) ASSERT_NE(cell.glyph, uint32_t{' '});
    }
}

TEST_F(CellPicture, TheMirrorSymmetrySurvives) {
    drawFigure();
    for (CellStyle style : STYLES) {
        for (const Area& a : AREAS) {
            SCOPED_TRACE(testing::Message() << a.columns << "x" << a.rows);
            const CellLayout l = layoutCells(a.columns, a.rows, style);
            std::vector<int16_t> dots(static_cast<size_t>(l.dotsAcross * l.dotsDown));
            litDots(framePixels, registers, l, dots.data());
            int lit = 0, asymmetric = 0;
            for (int r = 0; r < l.dotsDown; ++r) {
                for (int c = 0; c < l.dotsAcross; ++c) {
                    const int16_t dot = dots[static_cast<size_t>(r * l.dotsAcross + c)];
                    lit += dot >= 0;
                    const int16_t across = dots[static_cast<size_t>(r * l.dotsAcross + l.dotsAcross - 1 - c)];
                    const int16_t down = dots[static_cast<size_t>((l.dotsDown - 1 - r) * l.dotsAcross + c)];
                    asymmetric += (dot >= 0) != (across >= 0) || (dot >= 0) != (down >= 0);
                }
            }
            EXPECT_GT(lit, 0);
            EXPECT_EQ(asymmetric, 0);
        }
    }
}

TEST(NearestPaletteColour, CubeAndGreys) {
    struct Case {
        uint8_t r, g, b, index;
    };
    const Case cases[] = {
        {0, 0, 0, 16},        {255, 255, 255, 231}, {255, 0, 0, 196},   {0, 255, 0, 46},      {0, 0, 255, 21},
        {128, 128, 128, 244}, {8, 8, 8, 232},       {95, 135, 175, 67}, {240, 240, 240, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestPaletteColour(c.r, c.g, c.b), c.index) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

class ScreenChanges : public CellPicture {
protected:
    std::vector<Cell> wanted;
    void SetUp() override {
        CellPicture::SetUp();
        clearScreenCells(100, 40);
        wanted.assign(100 * 40, BLANK_CELL);
    }
    std::string write(ColourDepth depth = ColourDepth::TrueColour) {
        std::string out;
        writeScreenChanges(wanted.data(), depth, out);
        return out;
    }
    void place(const CellLayout& l, const std::vector<Cell>& cells) {
        for (int r = 0; r < l.height; ++r) {
            for (int c = 0; c < l.width; ++c) {
                wanted[static_cast<size_t>((l.top + r) * 100 + l.left + c)] =
                    cells[static_cast<size_t>(r * l.width + c)];
            }
        }
    }
};

TEST_F(ScreenChanges, OnlyWhatChangedIsWrittenInOneSynchronisedUpdate) {
    EXPECT_EQ(write(), "");
    drawFigure();
    const CellLayout l = layoutCells(100, 39, CellStyle::HalfBlocks);
    place(l, convert(l, CellStyle::HalfBlocks));
    const std::string first = write();
    EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_NE(first.find("\x1b[?2026l"), std::string::npos);
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 100; ++c) ASSERT_EQ(shownCell(c, r), wanted[static_cast<size_t>(r * 100 + c)]);
    }
    // The same frame again: nothing at all.
    place(l, convert(l, CellStyle::HalfBlocks));
    EXPECT_EQ(write(), "");
    // One cell: one move, its colours and its glyph.
    wanted[static_cast<size_t>(12 * 100 + 34)] = {0x2580, 0x123456, 0x000000};
    EXPECT_EQ(write(), "\x1b[?2026h\x1b[13;35H\x1b[38;2;18;52;86;48;2;0;0;0m\xe2\x96\x80\x1b[0m\x1b[?2026l");
    // Two cells of one row: a move forward between them, the pen kept.
    wanted[static_cast<size_t>(3 * 100 + 0)] = {'a', 5, 7};
    wanted[static_cast<size_t>(3 * 100 + 4)] = {'b', 5, 7};
    EXPECT_EQ(write(ColourDepth::Palette256), "\x1b[?2026h\x1b[4;1H\x1b[38;5;5;48;5;7ma\x1b[3Cb\x1b[0m\x1b[?2026l");
}

TEST_F(ScreenChanges, EachColourIsSetOnceAndTheShortestMoveTaken) {
    // Two colours in turn along a row: each colour's cells together, one SGR each.
    const size_t row = 5 * 100;
    wanted[row + 0] = {'a', 1, 2};
    wanted[row + 1] = {'b', 3, 2};
    wanted[row + 2] = {'c', 1, 2};
    wanted[row + 3] = {'d', 3, 2};
    EXPECT_EQ(write(ColourDepth::Palette256), "\x1b[?2026h\x1b[6;1H\x1b[38;5;1;48;5;2ma\x1b[Cc"
                                              "\x1b[2D\x1b[38;5;3mb\x1b[Cd\x1b[0m\x1b[?2026l");
    // A cell between two changes that already shows what the pen writes is
    // written over: fewer bytes than a move, one run of text.
    wanted[row + 1] = {'g', 1, 2};
    write(ColourDepth::Palette256);
    wanted[row + 0] = {'e', 1, 2};
    wanted[row + 2] = {'f', 1, 2};
    EXPECT_EQ(write(ColourDepth::Palette256), "\x1b[?2026h\x1b[6;1H\x1b[38;5;1;48;5;2megf\x1b[0m\x1b[?2026l");
    // A cell to be blanked on the way is blanked there, whatever colour it had.
    wanted[row + 1] = {'z', 3, 2};
    write(ColourDepth::Palette256);
    wanted[row + 0] = {'a', 1, 2};
    wanted[row + 1] = {' ', 9, 2};
    wanted[row + 2] = {'c', 1, 2};
    EXPECT_EQ(write(ColourDepth::Palette256), "\x1b[?2026h\x1b[6;1H\x1b[38;5;1;48;5;2ma c\x1b[0m\x1b[?2026l");
    EXPECT_EQ(shownCell(1, 5), wanted[row + 1]);
}

TEST_F(ScreenChanges, MoreColoursThanTheTableHoldsAreWrittenInScreenOrder) {
    // Every cell its own 24-bit colour: all shown, then nothing more to write.
    for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = {'x', static_cast<uint32_t>(i * 97), 0};
    const std::string first = write();
    EXPECT_EQ(first.rfind("\x1b[?2026h\x1b[1;1H", 0), 0u);
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 100; ++c) ASSERT_EQ(shownCell(c, r), wanted[static_cast<size_t>(r * 100 + c)]);
    }
    EXPECT_EQ(write(), "");
}

TEST_F(ScreenChanges, TheLastColumnIsFollowedByAMove) {
    wanted[99] = {'x', DEFAULT_COLOUR, DEFAULT_COLOUR};
    wanted[100] = {'y', DEFAULT_COLOUR, DEFAULT_COLOUR};
    EXPECT_EQ(write(), "\x1b[?2026h\x1b[1;100H\x1b[39;49mx\x1b[2;1Hy\x1b[0m\x1b[?2026l");
}

} // namespace
