// The display's built-in bitmap font: printable ASCII in 5 x 7 pixel glyphs
// with a row below for descenders, set in cells of 6 x 10 (a column and two
// rows of space), scaled by whole numbers so that it stays sharp in a window
// and on a full screen.
#pragma once
#include <cstdint>

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 8;
constexpr int CELL_WIDTH = 6;
constexpr int CELL_HEIGHT = 10;
constexpr int FONT_FIRST = 32; // space
constexpr int FONT_LAST = 126; // tilde

// The glyph's GLYPH_HEIGHT rows, top first; bit GLYPH_WIDTH - 1 is the
// leftmost pixel. A character outside the font shows as '?'.
const uint8_t* glyphRows(char c);
