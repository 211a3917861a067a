// The frame buffer as text cells: the picture a terminal can show.
//
// A cell covers a block of pixels. Half blocks split it into two dots, one
// above the other (the upper half block in the top dot's colour on the
// bottom dot's); braille into 2 x 4 dots in one colour. A dot is lit when any
// pixel it covers is not black, in the brightest colour among them, so thin
// trails stay visible however many pixels a dot covers. The cells of a
// terminal are about twice as tall as wide, so either way a dot is about
// square and the picture keeps its 4:3 shape. The dots split the pixels
// symmetrically about the figure's centre (pixel 320, 240), so its mirror
// symmetry survives.
//
// Free of any library: the cells are plain data, written out by
// terminal_screen.h.
#pragma once
#include <cstdint>

enum class CellStyle : uint8_t { HalfBlocks, Braille };

// 24-bit colour (COLORTERM truecolor or 24bit), else the nearest of the
// 256-colour palette's cube and greys (the 16 system colours differ from one
// terminal to another).
enum class ColourDepth : uint8_t { TrueColour, Palette256 };

// A cell's colour as the terminal is told it: 0xRRGGBB, or a palette index;
// DEFAULT_COLOUR is the terminal's own.
constexpr uint32_t DEFAULT_COLOUR = 0xFFFFFFFFu;

struct Cell {
    uint32_t glyph; // a Unicode code point
    uint32_t fore;
    uint32_t back;
    bool operator==(const Cell& other) const {
        return glyph == other.glyph && fore == other.fore && back == other.back;
    }
    bool operator!=(const Cell& other) const { return !(*this == other); }
};

// A blank cell in the terminal's own colours.
constexpr Cell BLANK_CELL = {' ', DEFAULT_COLOUR, DEFAULT_COLOUR};

// The largest picture: at most one dot a pixel.
constexpr int MOST_PICTURE_COLUMNS = 640;
constexpr int MOST_PICTURE_ROWS = 240;

// Where the picture goes in a terminal area of `columns` x `rows` cells:
// the largest 4:3 picture of whole cells that fits, centred.
struct CellLayout {
    int left, top;     // its first cell, from 0
    int width, height; // in cells; 0 x 0 when nothing fits
    int dotsAcross;    // dots a row of the picture
    int dotsDown;      // dots a column of the picture
};
CellLayout layoutCells(int columns, int rows, CellStyle style);

// The frame (palette indices) through the DAC registers (3 bytes each, 6-bit
// levels) into `cells`, layout.width x layout.height of them row by row.
void convertFrame(const uint8_t* pixels, const uint8_t* registers, const CellLayout& layout, CellStyle style,
                  ColourDepth depth, Cell* cells);

// Which of the picture's dots are lit, row by row (dotsAcross x dotsDown),
// and each dot's palette index (for tests: the dots before they become cells).
// A dot that is not lit gets -1.
void litDots(const uint8_t* pixels, const uint8_t* registers, const CellLayout& layout, int16_t* dots);

// The index of the 256-colour palette nearest to the colour (16..255).
uint8_t nearestPaletteColour(uint8_t red, uint8_t green, uint8_t blue);
