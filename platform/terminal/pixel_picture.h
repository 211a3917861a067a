// The frame as the terminal's own pixels: sixel images (the frame's own
// palette of 256 colours, six pixel rows a band) or the kitty graphics
// protocol (24-bit pixels, compressed).
//
// A sixel image is the frame scaled to the space the terminal gives: a
// smaller picture takes for each pixel the brightest of the frame's pixels it
// covers (as the cells do, so thin trails stay), a larger one repeats them.
// A kitty image is the frame itself, which the terminal scales to the cells
// it is placed on.
#pragma once
#include <cstdint>
#include <string>

// The largest sixel picture.
constexpr int MOST_PIXEL_WIDTH = 4096;
constexpr int MOST_PIXEL_HEIGHT = 3072;

// Where the picture goes in `columns` x `rows` cells of `cellWidth` x
// `cellHeight` pixels: the largest 4:3 picture that fits, and no larger than
// `mostWidth` x `mostHeight` (the largest image the terminal shows), centred
// on whole cells.
struct PixelLayout {
    int left, top;     // its first cell, from 0
    int columns, rows; // the cells it covers
    int width, height; // in pixels; 0 x 0 when nothing fits
};
PixelLayout layoutPixels(int columns, int rows, int cellWidth, int cellHeight, int mostWidth = MOST_PIXEL_WIDTH,
                         int mostHeight = MOST_PIXEL_HEIGHT);

// The same for a sixel image, whose height is also a whole number of its
// six-pixel bands: a band cut short is drawn whole by some terminals, down
// into the row below the picture (and at the screen's bottom row, scrolling
// the screen).
PixelLayout layoutSixel(int columns, int rows, int cellWidth, int cellHeight, int mostWidth, int mostHeight);

// The frame (palette indices, FRAME_WIDTH x FRAME_HEIGHT) scaled to
// width x height palette indices into `scaled`; brightness through the DAC
// registers (3 bytes each, 6-bit levels) picks among the pixels a scaled
// pixel covers.
void scaleFrame(const uint8_t* pixels, const uint8_t* registers, int width, int height, uint8_t* scaled);

// A sixel image of width x height palette indices onto `out` (the DCS to its
// string terminator), the palette's colours that it uses defined first.
void appendSixel(const uint8_t* indices, const uint8_t* registers, int width, int height, std::string& out);

// The frame as one kitty image, id 1, placed at the cursor over `columns` x
// `rows` cells (replacing the one before), onto `out`; the cursor stays.
void appendKittyImage(const uint8_t* pixels, const uint8_t* registers, int columns, int rows, std::string& out);
// Removes the kitty images the program placed.
void appendKittyClear(std::string& out);
