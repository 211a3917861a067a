// The frame buffer as text cells (cell_picture.h).
//
// The figure is mirrored about pixel 320 across and pixel 240 down, so the
// dots split a span one pixel wider than the screen (641 x 481) evenly about
// its middle, and the right (lower) half of them mirrors the left (upper)
// half. With an even number of dots the middle pixel belongs to both middle
// dots.
#include "platform/terminal/cell_picture.h"

#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"

namespace {

// Shrinks a palette frame to a grid of dots and draws the dots as terminal cells. layoutCells
// picks the picture's size first; gatherDots then hands each lit pixel to its dot or dots, where
// the brightest colour wins, and litDots or convertFrame reads the result. The pixel maps and dot
// arrays are shared by the whole file and the dots are refilled on each call, so two conversions
// must not run at once.
constexpr uint32_t HALF_BLOCK_UPPER = 0x2580;
constexpr uint32_t HALF_BLOCK_LOWER = 0x2584;
constexpr uint32_t BRAILLE_BLANK = 0x2800;
constexpr uint8_t PALETTE_BLACK = 16;

// Each pixel's first dot along one side, and its second (-1: none).
struct DotMap {
    // The dot count the map was built for; mapSide does nothing while it stays the same, so a map
    // serves one side length.
    int dots = 0;
    int16_t first[FRAME_WIDTH];
    int16_t second[FRAME_WIDTH];
};

DotMap across;
DotMap down;

// The brightest colour of each dot so far, and its palette index.
uint16_t dotBrightness[FRAME_PIXELS];
int16_t dotIndex[FRAME_PIXELS];

// Lays out the first half of the dots and mirrors it. Three dots over 640 pixels (span 641) get
// pixels 0-212, 213-427 and 428-639; position 640, which the last would also cover, lies off the
// screen.
void mapSide(DotMap& map, int pixels, int dots) {
    if (map.dots == dots) return;
    map.dots = dots;
    const int span = pixels + 1;
    for (int p = 0; p < pixels; ++p) map.second[p] = -1;
    const int half = (dots + 1) / 2; // the dots of the first half, the middle one with them
    for (int j = 0; j < half; ++j) {
        const int start = j * span / dots;
        int end = (j + 1) * span / dots;
        // An odd middle dot runs to its own mirror image. With an even count the last dot of the
        // half takes the middle pixel too: 641 / 2 + 1 = 321, so pixel 320 is in.
        if (j == half - 1) end = dots % 2 == 1 ? span - start : span / 2 + 1;
        for (int p = start; p < end && p < pixels; ++p) map.first[p] = static_cast<int16_t>(j);
        // The mirror dot covers the mirror pixels, span - 1 - p.
        const int mirror = dots - 1 - j;
        if (mirror == j) continue;
        for (int p = span - end; p < span - start; ++p) {
            if (p >= pixels) continue;
            // Still held by dot j from the loop above: this is the shared middle pixel, so the
            // mirror dot becomes its second.
            if (p < end && map.first[p] == j) {
                map.second[p] = static_cast<int16_t>(mirror);
            } else {
                map.first[p] = static_cast<int16_t>(mirror);
            }
        }
    }
}

// A colour's brightness, 0 for black only.
uint16_t brightness(const DacColour& c) {
    if (c.red == 0 && c.green == 0 && c.blue == 0) return 0;
    return static_cast<uint16_t>(1 + 2 * c.red + 5 * c.green + c.blue);
}

uint32_t terminalColour(const DacColour& c, ColourDepth depth) {
    if (depth == ColourDepth::Palette256) return nearestPaletteColour(c.red, c.green, c.blue);
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

void brighten(int dot, uint16_t bright, uint8_t index) {
    // Equal brightness keeps the earlier pixel, and black's 0 never beats the starting 0.
    if (bright <= dotBrightness[dot]) return;
    dotBrightness[dot] = bright;
    dotIndex[dot] = index;
}

void gatherDots(const uint8_t* pixels, const uint8_t* registers, const CellLayout& layout) {
    mapSide(across, FRAME_WIDTH, layout.dotsAcross);
    mapSide(down, FRAME_HEIGHT, layout.dotsDown);
    uint16_t bright[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) bright[i] = brightness(dacColour(registers, i));
    const int dots = layout.dotsAcross * layout.dotsDown;
    for (int d = 0; d < dots; ++d) {
        dotBrightness[d] = 0;
        dotIndex[d] = -1;
    }
    const bool zeroIsBlack = bright[0] == 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const uint8_t* row = pixels + y * FRAME_WIDTH;
        const int rowA = down.first[y] * layout.dotsAcross;
        const int rowB = down.second[y] < 0 ? -1 : down.second[y] * layout.dotsAcross;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            // The figure is sparse: eight black pixels of index 0 at a time are passed over.
            if (zeroIsBlack && x % 8 == 0) {
                uint64_t eight = 0;
                std::memcpy(&eight, row + x, sizeof eight);
                if (eight == 0) {
                    x += 7;
                    continue;
                }
            }
            const uint16_t b = bright[row[x]];
            if (b == 0) continue;
            const int colA = across.first[x];
            const int colB = across.second[x];
            // The pixel in the middle of both sides, 320, 240, can light four dots.
            brighten(rowA + colA, b, row[x]);
            if (colB >= 0) brighten(rowA + colB, b, row[x]);
            if (rowB >= 0) {
                brighten(rowB + colA, b, row[x]);
                if (colB >= 0) brighten(rowB + colB, b, row[x]);
            }
        }
    }
}

// The cube's levels are 0, 95, 135, 175, 215 and 255, and the cuts lie halfway between: 154 gives
// 2 (135), 155 gives 3 (175).
uint8_t nearestLevel(uint8_t v) {
    if (v < 48) return 0;
    if (v < 115) return 1;
    const int level = (v - 35) / 40;
    return static_cast<uint8_t>(level > 5 ? 5 : level);
}

int cubeValue(int level) { return level == 0 ? 0 : 55 + 40 * level; }

int squared(int v) { return v * v; }

} // namespace

CellLayout layoutCells(int columns, int rows, CellStyle style) {
    CellLayout layout = {0, 0, 0, 0, 0, 0};
    // No more dots down than the frame has pixel lines: four to a braille cell, two to a half
    // block.
    const int mostRows = style == CellStyle::Braille ? FRAME_HEIGHT / 4 : FRAME_HEIGHT / 2;
    int height = rows;
    // A cell is taken as twice as tall as wide, so a 4:3 picture has 8/3 as many columns as rows.
    // 80 x 24 allows 30 rows by its width, keeps 24, and gets (192 + 1) / 3 = 64 columns, 8 from
    // the left.
    if (3 * columns / 8 < height) height = 3 * columns / 8;
    if (mostRows < height) height = mostRows;
    // Width stays 0, which convertFrame takes as nothing to draw.
    if (height <= 0 || columns <= 0) return layout;
    layout.height = height;
    layout.width = (8 * height + 1) / 3;
    layout.left = (columns - layout.width) / 2;
    layout.top = (rows - layout.height) / 2;
    const bool braille = style == CellStyle::Braille;
    layout.dotsAcross = layout.width * (braille ? 2 : 1);
    layout.dotsDown = layout.height * (braille ? 4 : 2);
    if (layout.dotsAcross > FRAME_WIDTH) layout.dotsAcross = FRAME_WIDTH;
    return layout;
}

// `dots` needs room for dotsAcross * dotsDown values, row by row; each is a palette index, or -1
// for unlit.
void litDots(const uint8_t* pixels, const uint8_t* registers, const CellLayout& layout, int16_t* dots) {
    gatherDots(pixels, registers, layout);
    const int count = layout.dotsAcross * layout.dotsDown;
    for (int d = 0; d < count; ++d) dots[d] = dotIndex[d];
}

void convertFrame(const uint8_t* pixels, const uint8_t* registers, const CellLayout& layout, CellStyle style,
                  ColourDepth depth, Cell* cells) {
    if (layout.width == 0) return;
    gatherDots(pixels, registers, layout);
    uint32_t colour[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) colour[i] = terminalColour(dacColour(registers, i), depth);
    const uint32_t black = depth == ColourDepth::Palette256 ? PALETTE_BLACK : 0;
    const Cell unlit = {' ', black, black};
    const int across = layout.dotsAcross;
    for (int r = 0; r < layout.height; ++r) {
        for (int c = 0; c < layout.width; ++c) {
            Cell& cell = cells[r * layout.width + c];
            if (style == CellStyle::HalfBlocks) {
                const int top = dotIndex[2 * r * across + c];
                const int bottom = dotIndex[(2 * r + 1) * across + c];
                if (top >= 0) {
                    // The upper block's foreground is the top half and its background the bottom,
                    // so one cell shows two colours.
                    cell = {HALF_BLOCK_UPPER, colour[top], bottom >= 0 ? colour[bottom] : black};
                } else if (bottom >= 0) {
                    cell = {HALF_BLOCK_LOWER, colour[bottom], black};
                } else {
                    cell = unlit;
                }
                continue;
            }
            // Braille dots 1-2-3-7 down the left, 4-5-6-8 down the right.
            static const uint8_t DOT_BITS[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
            // A cell has one foreground for its eight dots: the brightest one's colour. Top left
            // and bottom right lit give 0x01 | 0x80, U+2881.
            uint32_t bits = 0;
            int brightest = -1;
            uint16_t most = 0;
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int dot = (4 * r + dy) * across + 2 * c + dx;
                    if (dotIndex[dot] < 0) continue;
                    bits |= DOT_BITS[dy][dx];
                    if (dotBrightness[dot] > most) {
                        most = dotBrightness[dot];
                        brightest = dotIndex[dot];
                    }
                }
            }
            cell = brightest < 0 ? unlit : Cell{BRAILLE_BLANK + bits, colour[brightest], black};
        }
    }
}

uint8_t nearestPaletteColour(uint8_t red, uint8_t green, uint8_t blue) {
    const int r = nearestLevel(red), g = nearestLevel(green), b = nearestLevel(blue);
    const int cubeDistance = squared(cubeValue(r) - red) + squared(cubeValue(g) - green) + squared(cubeValue(b) - blue);
    const int mean = (red + green + blue) / 3;
    int grey = (mean - 3) / 10;
    if (mean < 3) grey = 0;
    if (grey > 23) grey = 23;
    const int level = 8 + 10 * grey;
    const int greyDistance = squared(level - red) + squared(level - green) + squared(level - blue);
    // Mid grey 128 is 147 from the cube's 135 but 0 from grey step 12, so it becomes 244; a tie
    // stays with the cube.
    if (greyDistance < cubeDistance) return static_cast<uint8_t>(232 + grey);
    return static_cast<uint8_t>(16 + 36 * r + 6 * g + b);
}
