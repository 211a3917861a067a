// Text over a picture: boxes of lines in the built-in font, drawn into 32-bit
// pixels (0xAARRGGBB, straight alpha) by "source over", so the same drawing
// works on an opaque picture and on a transparent layer laid over one.
#pragma once
#include <cstdint>

struct Canvas {
    uint32_t* pixels;
    int width;
    int height;
    int pitch; // pixels from one row to the next
};

// A box: its lines (no line breaks inside), where its top-left corner goes,
// and how opaque it is (255: fully; the fade takes it down to 0).
struct TextBox {
    const char* const* lines;
    int lineCount;
    int x, y;
    uint8_t opacity;
};

constexpr uint32_t TEXT_COLOUR = 0xFFFFFFFFu;
// The panel behind the text: black, at about 85 % where the text is fully
// shown, so that the figure shows dimly through it and never competes with
// the letters.
constexpr uint32_t BOX_COLOUR = 0xD8000000u;
// Round each letter's pixels, one font pixel wide: solid black, so that no
// line of the figure touches a letter.
constexpr uint32_t HALO_COLOUR = 0xFF000000u;

// The font's scale for an output of this size: a 640 x 480 window gets 2
// (12 x 18 pixel cells), a 1920 x 1080 screen 4; at least 1, and a line of
// 50 characters always fits the width.
int textScale(int outputWidth, int outputHeight);
// Padding around the text inside a box, in pixels, at `scale`.
int boxPadding(int scale);

// The size of a box of these lines at `scale`.
void textBoxSize(const char* const* lines, int lineCount, int scale, int& width, int& height);

// Where a picture of picW x picH goes in an output of outW x outH: as large
// as fits with its aspect kept, centred.
struct PixelRect {
    int x, y, width, height;
};
PixelRect fitPicture(int outW, int outH, int picW, int picH);

// Source over: `colour`, its alpha times `opacity` / 255, onto `pixel`.
uint32_t blendOver(uint32_t pixel, uint32_t colour, uint8_t opacity);
// The same onto an opaque pixel (its alpha byte is not looked at): what
// blendOver gives for `pixel` with alpha 255, without dividing by the
// result's alpha, which is always 255 here.
uint32_t blendOverOpaque(uint32_t pixel, uint32_t colour, uint8_t opacity);

// Draws the box, each letter's halo and the text, clipped to the canvas.
void drawTextBox(Canvas& canvas, const TextBox& box, int scale);
