// The frame as the terminal's own pixels (pixel_picture.h).
#include "platform/terminal/pixel_picture.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"

namespace {

// The highest level a six-bit register holds, so scaling by it takes 63 to the full 255 or to 100
// percent.
constexpr int DAC_LEVELS = 63;
constexpr int SIXEL_BAND = 6;
// A kitty image is sent in pieces of at most this much base64.
constexpr size_t KITTY_PIECE = 4096;

// A weighted sum in which green counts most and blue least. Black alone gives 0; any other colour
// gives at least 2, so it wins over black in scaleFrame.
uint16_t brightnessOf(const uint8_t* registers, uint8_t index) {
    const uint8_t* c = registers + 3 * index;
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) return 0;
    return static_cast<uint16_t>(1 + 2 * c[0] + 5 * c[1] + c[2]);
}

// The mask drops bits above the six of a level, and the division rounds down: 32 gives 129, 63
// gives 255.
uint8_t eightBit(uint8_t level) { return static_cast<uint8_t>((level & 0x3F) * 255 / DAC_LEVELS); }

// The source pixels [first, last) that scaled pixel `at` of `scaled` covers along a side of `pixels`.
void span(int at, int scaled, int pixels, int& first, int& last) {
    // One pixel's end is the next one's start, so no source pixel is skipped or shared when
    // shrinking: 640 to 320 gives pixel 5 the range 10 to 12.
    first = at * pixels / scaled;
    last = (at + 1) * pixels / scaled;
    // When enlarging, the range can come out empty, and is widened to one pixel: for 640 to 1280,
    // pixel 4 gets 2 to 2, which becomes 2 to 3.
    if (last <= first) last = first + 1;
}

void appendNumber(unsigned value, std::string& out) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    out += text;
}

// A run of one sixel character.
void appendRun(char sixel, int count, std::string& out) {
    if (count <= 0) return;
    // The repeat form takes at least three characters, so it saves nothing until a run of four.
    if (count > 3) {
        out += '!';
        appendNumber(static_cast<unsigned>(count), out);
        out += sixel;
        return;
    }
    out.append(static_cast<size_t>(count), sixel);
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(const uint8_t* bytes, size_t count, std::string& out) {
    for (size_t i = 0; i < count; i += 3) {
        const uint32_t a = bytes[i];
        // Bytes past the end count as zero bits, and '=' stands in for the characters they would
        // make: the single byte 0x4D becomes "TQ==".
        const uint32_t b = i + 1 < count ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < count ? bytes[i + 2] : 0;
        const uint32_t triple = a << 16 | b << 8 | c;
        out += BASE64[triple >> 18 & 0x3F];
        out += BASE64[triple >> 12 & 0x3F];
        out += i + 1 < count ? BASE64[triple >> 6 & 0x3F] : '=';
        out += i + 2 < count ? BASE64[triple & 0x3F] : '=';
    }
}

} // namespace

PixelLayout layoutPixels(int columns, int rows, int cellWidth, int cellHeight, int mostWidth, int mostHeight) {
    PixelLayout l = {0, 0, 0, 0, 0, 0};
    if (columns <= 0 || rows <= 0 || cellWidth <= 0 || cellHeight <= 0) return l;
    // Zero means the terminal named no limit, so the largest size applies.
    if (mostWidth <= 0 || mostWidth > MOST_PIXEL_WIDTH) mostWidth = MOST_PIXEL_WIDTH;
    if (mostHeight <= 0 || mostHeight > MOST_PIXEL_HEIGHT) mostHeight = MOST_PIXEL_HEIGHT;
    int width = columns * cellWidth < mostWidth ? columns * cellWidth : mostWidth;
    int height = rows * cellHeight < mostHeight ? rows * cellHeight : mostHeight;
    // Cross-multiplied to compare the shapes in whole numbers. 100 x 30 cells of 10 x 20 pixels
    // give 1000 x 600; 3000 exceeds 2400, so the width drops to 800.
    if (width * 3 > height * 4) {
        width = height * 4 / 3;
    } else {
        height = width * 3 / 4;
    }
    if (width < 4 || height < 3) return l;
    l.width = width;
    l.height = height;
    // Rounded up, so a partly covered cell counts as covered. The width never exceeds the cells'
    // total, so the margins below cannot be negative.
    l.columns = (width + cellWidth - 1) / cellWidth;
    l.rows = (height + cellHeight - 1) / cellHeight;
    l.left = (columns - l.columns) / 2;
    l.top = (rows - l.rows) / 2;
    return l;
}

PixelLayout layoutSixel(int columns, int rows, int cellWidth, int cellHeight, int mostWidth, int mostHeight) {
    const PixelLayout l = layoutPixels(columns, rows, cellWidth, cellHeight, mostWidth, mostHeight);
    if (l.height % SIXEL_BAND == 0) return l;
    // Laid out again under a lower height limit, so that the width follows and the shape stays
    // 4:3: 613 x 460 becomes 608 x 456.
    return layoutPixels(columns, rows, cellWidth, cellHeight, mostWidth, l.height - l.height % SIXEL_BAND);
}

void scaleFrame(const uint8_t* pixels, const uint8_t* registers, int width, int height, uint8_t* scaled) {
    // Worked out once per palette entry, as the loops below look brightness up for every source
    // pixel.
    uint16_t bright[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) bright[i] = brightnessOf(registers, static_cast<uint8_t>(i));
    for (int y = 0; y < height; ++y) {
        int top = 0, bottom = 0;
        span(y, height, FRAME_HEIGHT, top, bottom);
        for (int x = 0; x < width; ++x) {
            int left = 0, right = 0;
            span(x, width, FRAME_WIDTH, left, right);
            uint8_t best = pixels[top * FRAME_WIDTH + left];
            for (int sy = top; sy < bottom; ++sy) {
                const uint8_t* row = pixels + sy * FRAME_WIDTH;
                for (int sx = left; sx < right; ++sx) {
                    // Strictly brighter, so among equals the first pixel met keeps its place.
                    if (bright[row[sx]] > bright[best]) best = row[sx];
                }
            }
            scaled[y * width + x] = best;
        }
    }
}

void appendSixel(const uint8_t* indices, const uint8_t* registers, int width, int height, std::string& out) {
    // DCS with pixels of aspect 1:1 and unset bits left as they are; the size.
    out += "\x1bP0;1;0q\"1;1;";
    appendNumber(static_cast<unsigned>(width), out);
    out += ';';
    appendNumber(static_cast<unsigned>(height), out);
    bool used[DAC_ENTRIES] = {};
    for (int i = 0; i < width * height; ++i) used[indices[i]] = true;
    for (int c = 0; c < DAC_ENTRIES; ++c) {
        if (!used[c]) continue;
        out += '#';
        appendNumber(static_cast<unsigned>(c), out);
        out += ";2";
        for (int k = 0; k < 3; ++k) {
            out += ';';
            // Sixel colours are percentages; adding half the divisor rounds to the nearest, so 32
            // gives 51.
            appendNumber(static_cast<unsigned>(((registers[3 * c + k] & 0x3F) * 100 + DAC_LEVELS / 2) / DAC_LEVELS),
                         out);
        }
    }
    // Each band's sixels a colour, gathered in one pass over its pixels, with
    // the columns each colour spans; only those are written.
    static std::vector<uint8_t> bits;
    // One row of `width` sixels per colour, zeroed in full only here; afterwards each band clears
    // what it used.
    bits.assign(static_cast<size_t>(DAC_ENTRIES) * static_cast<size_t>(width), 0);
    int first[DAC_ENTRIES], last[DAC_ENTRIES];
    // -1 marks a colour absent from the current band; its `last` means nothing until `first` is
    // set.
    for (int c = 0; c < DAC_ENTRIES; ++c) first[c] = -1;
    for (int band = 0; band < height; band += SIXEL_BAND) {
        const int rows = height - band < SIXEL_BAND ? height - band : SIXEL_BAND;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* row = indices + (band + r) * width;
            for (int x = 0; x < width; ++x) {
                const uint8_t c = row[x];
                // The top row is the lowest bit: a column lit in rows 0 and 2 holds 5, written as
                // '?' + 5, which is 'D'.
                bits[static_cast<size_t>(c) * static_cast<size_t>(width) + static_cast<size_t>(x)] |=
                    static_cast<uint8_t>(1 << r);
                if (first[c] < 0) {
                    first[c] = last[c] = x;
                } else if (x < first[c]) {
                    first[c] = x;
                } else if (x > last[c]) {
                    last[c] = x;
                }
            }
        }
        bool firstColour = true;
        for (int c = 0; c < DAC_ENTRIES; ++c) {
            if (first[c] < 0) continue;
            uint8_t* line = bits.data() + static_cast<size_t>(c) * static_cast<size_t>(width);
            // Returns to the band's left edge, so the next colour is laid over the same six rows.
            if (!firstColour) out += '$';
            firstColour = false;
            out += '#';
            appendNumber(static_cast<unsigned>(c), out);
            // Empty sixels lead to the colour's first column; they leave the colours already drawn
            // there untouched.
            appendRun('?', first[c], out);
            int x = first[c];
            const int end = last[c] + 1;
            while (x < end) {
                const uint8_t b = line[x];
                int run = 1;
                while (x + run < end && line[x + run] == b) ++run;
                appendRun(static_cast<char>('?' + b), run, out);
                x += run;
            }
            // The next band ORs into this row, so bits left behind would be drawn again there.
            for (int i = first[c]; i < end; ++i) line[i] = 0;
            first[c] = -1;
        }
        // Moves down a band, but not after the last, which would step below the picture.
        if (band + SIXEL_BAND < height) out += '-';
    }
    out += "\x1b\\";
}

void appendKittyImage(const uint8_t* pixels, const uint8_t* registers, int columns, int rows, std::string& out) {
    static std::vector<uint8_t> rgb(static_cast<size_t>(FRAME_PIXELS) * 3);
    // compressBound gives the worst case, so the packed frame always has room.
    static std::vector<uint8_t> packed(compressBound(static_cast<uLong>(FRAME_PIXELS) * 3));
    uint8_t colours[DAC_ENTRIES][3];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        for (int k = 0; k < 3; ++k) colours[i][k] = eightBit(registers[3 * i + k]);
    }
    for (int i = 0; i < FRAME_PIXELS; ++i) {
        const uint8_t* c = colours[pixels[i]];
        uint8_t* to = rgb.data() + 3 * static_cast<size_t>(i);
        to[0] = c[0];
        to[1] = c[1];
        to[2] = c[2];
    }
    // Holds the buffer's room going in and the packed length coming out, so it is set anew for
    // each frame.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    // Level 1 favours speed over size. If packing fails, the raw pixels go out and the header
    // omits its compression key.
    const bool compressed =
        compress2(packed.data(), &packedSize, rgb.data(), static_cast<uLong>(rgb.size()), 1) == Z_OK;
    const uint8_t* payload = compressed ? packed.data() : rgb.data();
    const size_t payloadSize = compressed ? packedSize : rgb.size();
    std::string encoded;
    appendBase64(payload, payloadSize, encoded);
    char head[128];
    // q=2 silences the terminal's replies, which would otherwise arrive among the key bytes.
    std::snprintf(head, sizeof head, "a=T,f=24,s=%d,v=%d,%si=1,p=1,c=%d,r=%d,C=1,q=2", FRAME_WIDTH, FRAME_HEIGHT,
                  compressed ? "o=z," : "", columns, rows);
    // Only the first piece carries the header, and m=1 says more follow: 10000 characters go as
    // 4096, 4096 and 1808. The piece size is a multiple of four, so no base64 group is split.
    for (size_t at = 0; at < encoded.size() || at == 0; at += KITTY_PIECE) {
        const bool last = at + KITTY_PIECE >= encoded.size();
        out += "\x1b_G";
        if (at == 0) {
            out += head;
            out += ',';
        }
        out += last ? "m=0;" : "m=1;";
        out.append(encoded, at, KITTY_PIECE);
        out += "\x1b\\";
    }
}

// The capital A frees the stored image data too, not just what is on the screen.
void appendKittyClear(std::string& out) { out += "\x1b_Ga=d,d=A,q=2\x1b\\"; }
