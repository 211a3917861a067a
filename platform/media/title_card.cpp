// The title card over the first frames of a recording (title_card.h).
#include "platform/media/title_card.h"

#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/osd/font.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr int SCALE = 2; // the font's pixels, 2 x 2 screen pixels each
constexpr int MARGIN = 16;
constexpr int PADDING = 8;
constexpr int LINE_CHARS = (FRAME_WIDTH - 2 * MARGIN - 2 * PADDING) / (CELL_WIDTH * SCALE);
constexpr int LINES = 2;
constexpr int BOX_HEIGHT = LINES * CELL_HEIGHT * SCALE + 2 * PADDING;
constexpr int BOX_TOP = FRAME_HEIGHT - MARGIN - BOX_HEIGHT;

struct TitleCard {
    std::string lines[LINES];
    int count = 0;
    int boxWidth = 0;
    bool covered = false;
    uint8_t kept[BOX_HEIGHT * FRAME_WIDTH];
};

TitleCard card;

// The entries the DAC shows darkest and brightest (by luma, first of equals).
void darkestAndBrightest(uint8_t& dark, uint8_t& bright) {
    int least = 1 << 30, most = -1;
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const uint8_t* c = dacRegisters + 3 * i;
        const int luma = 299 * (c[0] & 0x3F) + 587 * (c[1] & 0x3F) + 114 * (c[2] & 0x3F);
        if (luma < least) {
            least = luma;
            dark = static_cast<uint8_t>(i);
        }
        if (luma > most) {
            most = luma;
            bright = static_cast<uint8_t>(i);
        }
    }
}

void drawText(const std::string& text, int left, int top, uint8_t colour) {
    for (size_t k = 0; k < text.size(); ++k) {
        const uint8_t* rows = glyphRows(text[k]);
        const int x0 = left + static_cast<int>(k) * CELL_WIDTH * SCALE;
        for (int row = 0; row < GLYPH_HEIGHT; ++row) {
            for (int column = 0; column < GLYPH_WIDTH; ++column) {
                if ((rows[row] & (1u << (GLYPH_WIDTH - 1 - column))) == 0) continue;
                for (int dy = 0; dy < SCALE; ++dy) {
                    uint8_t* at = framePixels + (top + row * SCALE + dy) * FRAME_WIDTH + x0 + column * SCALE;
                    std::memset(at, colour, static_cast<size_t>(SCALE));
                }
            }
        }
    }
}

} // namespace

void setTitleCard(const std::string& title, const std::string& artist) {
    card.count = 0;
    card.boxWidth = 0;
    for (const std::string& line : {title, artist}) {
        // The font has printable ASCII only.
        const std::string plain = plainLine(line, LINE_CHARS, true);
        if (plain.empty()) continue;
        card.lines[card.count++] = plain;
        const int width = static_cast<int>(plain.size()) * CELL_WIDTH * SCALE + 2 * PADDING;
        if (width > card.boxWidth) card.boxWidth = width;
    }
}

bool titleCardSet() { return card.count != 0; }

void coverWithTitleCard() {
    if (card.count == 0 || card.covered) return;
    std::memcpy(card.kept, framePixels + BOX_TOP * FRAME_WIDTH, sizeof card.kept);
    card.covered = true;
    uint8_t dark = 0, bright = 0;
    darkestAndBrightest(dark, bright);
    const int top = BOX_TOP + (LINES - card.count) * CELL_HEIGHT * SCALE;
    const int height = card.count * CELL_HEIGHT * SCALE + 2 * PADDING;
    for (int y = top; y < top + height; ++y)
        std::memset(framePixels + y * FRAME_WIDTH + MARGIN, dark, static_cast<size_t>(card.boxWidth));
    for (int i = 0; i < card.count; ++i) {
        drawText(card.lines[i], MARGIN + PADDING, top + PADDING + i * CELL_HEIGHT * SCALE + SCALE, bright);
    }
}

void uncoverTitleCard() {
    if (!card.covered) return;
    std::memcpy(framePixels + BOX_TOP * FRAME_WIDTH, card.kept, sizeof card.kept);
    card.covered = false;
}
