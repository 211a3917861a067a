// Text over a picture: the font, the blending and the boxes.
#include "platform/osd/compositor.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/osd/font.h"

namespace {

// Checks the on-screen text from the bottom up: the font's bitmaps, the blending of colours, the
// text scale and the picture's placement, and last the drawing of whole boxes. Tables of inputs
// with expected results cover the calculations. The drawing tests share Picture, which owns the
// pixels and lends drawTextBox a Canvas onto them; they then compare the pixels with a result
// worked out separately, or look for changes outside the canvas. blendOver is checked against its
// own table and also serves as the reference for blendOverOpaque and for the box's colour.
TEST(FontTest, EveryPrintableCharacterHasItsOwnGlyphWithinTheCell) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = FONT_FIRST; c <= FONT_LAST; ++c) {
        const uint8_t* rows = glyphRows(static_cast<char>(c));
        std::vector<uint8_t> glyph(rows, rows + GLYPH_HEIGHT);
        int lit = 0;
        for (uint8_t row : glyph) {
            // A row keeps its pixels in the low GLYPH_WIDTH bits, so a bit above them would lie
            // outside the cell.
            EXPECT_EQ(row >> GLYPH_WIDTH, 0) << "character " << c;
            lit += __builtin_popcount(row);
        }
        // Works both ways: the space must be blank, and no other character may be.
        EXPECT_EQ(lit == 0, c == ' ') << "character " << c;
        // The set refuses a glyph whose rows are all equal to an earlier one's, so two characters
        // drawn alike fail at the second.
        EXPECT_TRUE(seen.insert(glyph).second) << "character " << static_cast<char>(c) << " looks like another";
    }
    // Outside printable ASCII: the question mark.
    for (char c : {'\0', '\n', '\x7f', static_cast<char>(0xE9)}) EXPECT_EQ(glyphRows(c), glyphRows('?'));
}

// Colours hold alpha in the top byte, and the opacity scales the colour's own alpha. White at 128
// over black gives 255 * 128 / 255 = 128, or 0x80, in each channel. On an empty layer the same
// white keeps its channels at 0xFF and only the alpha becomes 0x80, since the channels are not
// multiplied by alpha.
TEST(CompositorTest, BlendOverOpaqueAndTransparentPixels) {
    const struct {
        uint32_t pixel, colour;
        uint8_t opacity;
        uint32_t out;
    } cases[] = {
        {0xFF204060u, 0xFFFFFFFFu, 255, 0xFFFFFFFFu}, // opaque over: the colour
        {0xFF204060u, 0xFFFFFFFFu, 0, 0xFF204060u},   // faded out: untouched
        {0xFF000000u, 0xFFFFFFFFu, 128, 0xFF808080u}, // half way
        {0xFFFF0000u, 0x80000000u, 255, 0xFF7F0000u}, // half-transparent black darkens
        {0x00000000u, 0x9C000000u, 255, 0x9C000000u}, // onto a transparent layer: the colour as it is
        {0x00000000u, 0xFFFFFFFFu, 128, 0x80FFFFFFu}, // faded text on a layer: straight alpha
        {0x9C000000u, 0xFFFFFFFFu, 255, 0xFFFFFFFFu}, // text over the box on a layer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blendOver(c.pixel, c.colour, c.opacity), c.out)
            << std::hex << c.pixel << " " << c.colour << " " << int{c.opacity};
    }
}

// The window's fast path must draw exactly what the general blend does
// over an opaque picture, whatever its alpha byte holds.
TEST(CompositorTest, BlendOverOpaqueIsBlendOverOntoAnOpaquePixel) {
    // The alpha bytes differ on purpose: the fast path has to ignore them, while the general blend
    // is given the same pixel with its alpha forced to 0xFF.
    const uint32_t pixels[] = {0x00000000u, 0x00FFFFFFu, 0x12345678u, 0xFF80FF01u, 0x7F0000FFu};
    const uint32_t colours[] = {0xFFFFFFFFu, 0x9C000000u, 0x01FEFDFCu, 0x80FF7F00u, 0x00FFFFFFu, 0xFF000000u};
    for (const uint32_t pixel : pixels) {
        for (const uint32_t colour : colours) {
            // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
            // never end.
            for (int opacity = 0; opacity <= 255; ++opacity) {
                const auto o = static_cast<uint8_t>(opacity);
                ASSERT_EQ(blendOverOpaque(pixel, colour, o), blendOver(pixel | 0xFF000000u, colour, o))
                    << std::hex << pixel << " " << colour << " " << opacity;
            }
        }
    }
}

// The smaller side decides: 800x1280 has height to spare, but its width holds the scale at 2.
// 1920x1080 gives a whole 4 although 1080 / 240 is 4.5. Tiny and empty outputs still give 1, so
// the scale is never 0 here.
TEST(CompositorTest, ScaleFollowsTheOutputAndFitsItsWidth) {
    const struct {
        int width, height, scale;
    } cases[] = {{640, 480, 2}, {1280, 960, 4}, {1920, 1080, 4}, {1280, 1024, 4},
                 {320, 240, 1}, {160, 120, 1},  {800, 1280, 2},  {0, 0, 1}};
    for (const auto& c : cases) EXPECT_EQ(textScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
}

// The side that runs out first sets the size and the rest is split into two margins. 1280x1024 is
// bound by its width: 1280 * 480 / 640 = 960 rows, leaving 64, so y is 32. 1920x1080 is bound by
// its height: 1440 columns, leaving 480, so x is 240. Division rounds down, so the odd column of
// 641 leaves x at 0, and a 1x1 output gets a height of 0.
TEST(CompositorTest, ThePictureFitsTheOutputWithItsAspectKept) {
    const struct {
        int outW, outH;
        PixelRect rect;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}}, {1280, 1024, {0, 32, 1280, 960}}, {1920, 1080, {240, 0, 1440, 1080}},
        {641, 480, {0, 0, 640, 480}}, {160, 600, {0, 240, 160, 120}},   {1, 1, {0, 0, 1, 0}},
        {0, 480, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const PixelRect r = fitPicture(c.outW, c.outH, 640, 480);
        EXPECT_EQ(r.x, c.rect.x) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.y, c.rect.y) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.width, c.rect.width) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.height, c.rect.height) << c.outW << "x" << c.outH;
    }
}

// A picture of one colour inside a guard frame that no drawing may touch.
struct Picture {
    // PITCH is the distance between rows in pixels, guard included: 40 + 2 * 4 = 48.
    static constexpr int W = 40, H = 30, GUARD = 4, PITCH = W + 2 * GUARD;
    static constexpr uint32_t BACKGROUND = 0xFF3060C0u, GUARD_COLOUR = 0x12345678u;
    // Everything starts as guard; the constructor's body runs after this and paints only the
    // inside.
    std::vector<uint32_t> store = std::vector<uint32_t>(PITCH * (H + 2 * GUARD), GUARD_COLOUR);
    Picture() {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) at(x, y) = BACKGROUND;
    }
    // Coordinates count from the picture's corner and may go down to -GUARD: at(-4, -4) is element
    // 0, and at(0, 0) is 4 * 48 + 4 = 196.
    uint32_t& at(int x, int y) { return store[static_cast<size_t>((y + GUARD) * PITCH + x + GUARD)]; }
    // The canvas points into store, so it must not outlive this Picture.
    Canvas canvas() { return Canvas{&at(0, 0), W, H, PITCH}; }
    bool guardIntact() {
        for (int y = -GUARD; y < H + GUARD; ++y)
            for (int x = -GUARD; x < W + GUARD; ++x)
                if ((x < 0 || y < 0 || x >= W || y >= H) && at(x, y) != GUARD_COLOUR) return false;
        return true;
    }
};

TEST(CompositorTest, DrawsTheGlyphsInABoxOverThePicture) {
    for (int scale : {1, 2}) {
        Picture picture;
        Canvas canvas = picture.canvas();
        const char* lines[] = {"A"};
        const int x0 = 3, y0 = 2;
        drawTextBox(canvas, TextBox{lines, 1, x0, y0, 255}, scale);
        int width = 0, height = 0;
        textBoxSize(lines, 1, scale, width, height);
        EXPECT_EQ(width, GLYPH_WIDTH * scale + 2 * boxPadding(scale));
        EXPECT_EQ(height, GLYPH_HEIGHT * scale + 2 * boxPadding(scale));
        // The box's colour is itself see-through, so even at full opacity the background counts
        // towards the result.
        const uint32_t boxed = blendOver(Picture::BACKGROUND, BOX_COLOUR, 255);
        const uint8_t* glyph = glyphRows('A');
        for (int y = 0; y < Picture::H; ++y) {
            for (int x = 0; x < Picture::W; ++x) {
                const bool inBox = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
                // Division rounds towards zero, so at scale 2 an offset of -1 would give column 0.
                // That is why inGlyph tests the offsets before they are divided.
                const int gx = (x - x0 - boxPadding(scale)) / scale, gy = (y - y0 - boxPadding(scale)) / scale;
                const bool inGlyph = x - x0 - boxPadding(scale) >= 0 && y - y0 - boxPadding(scale) >= 0 &&
                                     gx < GLYPH_WIDTH && gy < GLYPH_HEIGHT;
                // The leftmost column is the highest of the GLYPH_WIDTH bits. Places outside the
                // cell count as unlit, which lets the halo search below step over the glyph's
                // edges.
                const auto litAt = [&](int u, int v) {
                    return u >= 0 && v >= 0 && u < GLYPH_WIDTH && v < GLYPH_HEIGHT &&
                           ((glyph[v] >> (GLYPH_WIDTH - 1 - u)) & 1) != 0;
                };
                // Rounds down for negatives too, as the halo reaches left of and above the glyph:
                // at scale 2, offsets -1 and -2 both give -1, and -3 gives -2.
                const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((b - 1 - a) / b); };
                const int u = floorDiv(x - x0 - boxPadding(scale), scale),
                          v = floorDiv(y - y0 - boxPadding(scale), scale);
                const bool lit = inGlyph && litAt(gx, gy);
                bool haloed = false; // a font pixel beside a lit one: solid black
                for (int dv = -1; dv <= 1; ++dv)
                    for (int du = -1; du <= 1; ++du) haloed = haloed || litAt(u + du, v + dv);
                // The order matters: a lit pixel also has itself as a lit neighbour, so it must be
                // told apart before the halo, and the halo before the plain box.
                const uint32_t expected = lit               ? TEXT_COLOUR
                                          : inBox && haloed ? HALO_COLOUR
                                          : inBox           ? boxed
                                                            : Picture::BACKGROUND;
                ASSERT_EQ(picture.at(x, y), expected) << "scale " << scale << " at " << x << "," << y;
            }
        }
        EXPECT_TRUE(picture.guardIntact());
    }
}

// The places cross the left and top edges, then the right and bottom ones; (5, 100) lies wholly
// below the 30 rows, and (38, -3) leaves two columns under the top edge. Only the guard is
// checked, not what is drawn inside.
TEST(CompositorTest, BoxesHangingOverEveryEdgeAreClipped) {
    const char* lines[] = {"Hello, world: over the edge", "second line"};
    for (const auto& at : {std::pair<int, int>{-20, -10}, {25, 20}, {-100, 5}, {5, 100}, {38, -3}}) {
        Picture picture;
        Canvas canvas = picture.canvas();
        drawTextBox(canvas, TextBox{lines, 2, at.first, at.second, 200}, 2);
        EXPECT_TRUE(picture.guardIntact()) << at.first << "," << at.second;
    }
}

TEST(CompositorTest, FadedOutOrEmptyBoxesDrawNothing) {
    Picture picture;
    Canvas canvas = picture.canvas();
    const char* lines[] = {"text"};
    // A line of text, but at opacity 0.
    drawTextBox(canvas, TextBox{lines, 1, 0, 0, 0}, 1);
    // Full opacity, but no lines: the padding alone must not leave an empty box behind.
    drawTextBox(canvas, TextBox{lines, 0, 0, 0, 255}, 1);
    for (int y = 0; y < Picture::H; ++y)
        for (int x = 0; x < Picture::W; ++x) ASSERT_EQ(picture.at(x, y), Picture::BACKGROUND);
}

} // namespace
