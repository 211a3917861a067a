// Text boxes in the built-in font, blended into 32-bit pixels.
#include "platform/osd/compositor.h"

#include <cstring>

#include "platform/osd/font.h"

namespace {

// Blends text boxes into 32-bit pixels that carry alpha in the top byte. drawTextBox() measures
// its box with textBoxSize(), fills it, then paints each set glyph bit as a square; both go
// through fillRect(), which clips to the canvas and blends with blendOver(). textScale(),
// fitPicture() and blendOverOpaque() stand apart from that path, and no state is kept between
// calls.
uint32_t channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFFu; }

// x / 255, rounded, for x up to 255 * 255.
uint32_t div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

void fillRect(Canvas& canvas, int x0, int y0, int x1, int y1, uint32_t colour, uint8_t opacity) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > canvas.width) x1 = canvas.width;
    if (y1 > canvas.height) y1 = canvas.height;
    for (int y = y0; y < y1; ++y) {
        // The pitch counts pixels, not bytes, because it is added to a uint32_t pointer.
        uint32_t* row = canvas.pixels + static_cast<long>(y) * canvas.pitch;
        for (int x = x0; x < x1; ++x) row[x] = blendOver(row[x], colour, opacity);
    }
}

// Whether font pixel (u, v) of a line is lit: u counts font pixels from the
// line's left, v from its top; outside the glyphs nothing is.
bool litAt(const char* line, int length, int u, int v) {
    if (u < 0 || v < 0 || v >= GLYPH_HEIGHT || u >= length * CELL_WIDTH) return false;
    const int gx = u % CELL_WIDTH;
    return gx < GLYPH_WIDTH && (glyphRows(line[u / CELL_WIDTH])[v] >> (GLYPH_WIDTH - 1 - gx) & 1) != 0;
}

} // namespace

int textScale(int outputWidth, int outputHeight) {
    // 1920 x 1080 gives 4 by height and 6 by width, so the scale is 4.
    const int byHeight = outputHeight / 240, byWidth = outputWidth / 320;
    const int scale = byHeight < byWidth ? byHeight : byWidth;
    return scale < 1 ? 1 : scale;
}

PixelRect fitPicture(int outW, int outH, int picW, int picH) {
    if (outW <= 0 || outH <= 0 || picW <= 0 || picH <= 0) return PixelRect{0, 0, 0, 0};
    // Limited by the width or by the height, whichever is narrower.
    int width = outW, height = outH;
    // Compares the two shapes by cross-multiplying, in 64 bits so the products cannot overflow.
    // For 640 x 480 in 1920 x 1080, 921600 exceeds 691200, so the height limits: the width is
    // 1440, with 240 left free on each side.
    if (static_cast<int64_t>(outW) * picH <= static_cast<int64_t>(outH) * picW) {
        height = static_cast<int>(static_cast<int64_t>(outW) * picH / picW);
    } else {
        width = static_cast<int>(static_cast<int64_t>(outH) * picW / picH);
    }
    return PixelRect{(outW - width) / 2, (outH - height) / 2, width, height};
}

int boxPadding(int scale) { return 3 * scale; }

void textBoxSize(const char* const* lines, int lineCount, int scale, int& width, int& height) {
    int longest = 0;
    for (int i = 0; i < lineCount; ++i) {
        const int length = static_cast<int>(std::strlen(lines[i]));
        if (length > longest) longest = length;
    }
    // The last column and rows of space of a cell stay inside the padding.
    width = longest * CELL_WIDTH * scale - scale + 2 * boxPadding(scale);
    height = lineCount * CELL_HEIGHT * scale - 2 * scale + 2 * boxPadding(scale);
    // With no characters there is no trailing column to take off; the formula would come out one
    // scale step narrower than the padding.
    if (longest == 0) width = 2 * boxPadding(scale);
    if (lineCount == 0) height = 2 * boxPadding(scale);
}

uint32_t blendOver(uint32_t pixel, uint32_t colour, uint8_t opacity) {
    const uint32_t sa = div255(channel(colour, 24) * opacity);
    // Also keeps oa above zero for the division below.
    if (sa == 0) return pixel;
    const uint32_t da = channel(pixel, 24);
    // Straight alpha: out_a = sa + da (1 - sa); out_c = (c_s sa + c_d da (1 - sa)) / out_a.
    const uint32_t rest = div255(da * (255 - sa));
    // With sa 128 over a pixel of alpha 128, rest is 64 and oa 192.
    const uint32_t oa = sa + rest;
    uint32_t out = oa << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (channel(colour, shift) * sa + channel(pixel, shift) * rest + oa / 2) / oa;
        out |= (c > 255 ? 255 : c) << shift;
    }
    return out;
}

uint32_t blendOverOpaque(uint32_t pixel, uint32_t colour, uint8_t opacity) {
    const uint32_t sa = div255(channel(colour, 24) * opacity);
    // The pixel's own alpha is ignored and taken as full, so the two weights sum to 255 and no
    // division by a varying alpha is needed.
    const uint32_t rest = 255 - sa;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        out |= ((channel(colour, shift) * sa + channel(pixel, shift) * rest + 127) / 255) << shift;
    }
    return out;
}

void drawTextBox(Canvas& canvas, const TextBox& box, int scale) {
    if (box.opacity == 0 || box.lineCount <= 0) return;
    int width = 0, height = 0;
    textBoxSize(box.lines, box.lineCount, scale, width, height);
    fillRect(canvas, box.x, box.y, box.x + width, box.y + height, BOX_COLOUR, box.opacity);
    const int pad = boxPadding(scale);
    for (int line = 0; line < box.lineCount; ++line) {
        const char* text = box.lines[line];
        const int length = static_cast<int>(std::strlen(text));
        const int top = box.y + pad + line * CELL_HEIGHT * scale, left = box.x + pad;
        // Each font pixel of the line and the ring round it once: the halo
        // where a neighbour is lit, the letter where it is.
        for (int v = -1; v <= GLYPH_HEIGHT; ++v) {
            for (int u = -1; u <= length * CELL_WIDTH; ++u) {
                const int px = left + u * scale, py = top + v * scale;
                if (litAt(text, length, u, v)) {
                    fillRect(canvas, px, py, px + scale, py + scale, TEXT_COLOUR, box.opacity);
                    continue;
                }
                bool near = false;
                for (int dv = -1; dv <= 1 && !near; ++dv) {
                    for (int du = -1; du <= 1 && !near; ++du) near = litAt(text, length, u + du, v + dv);
                }
                if (near) fillRect(canvas, px, py, px + scale, py + scale, HALO_COLOUR, box.opacity);
            }
        }
    }
}
