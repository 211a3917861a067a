// Screens of palette indices turned into studio-range YUV, converting only what changed.
#include "platform/media/frame_convert.h"

#include <cstring>

namespace {

// BT.601 studio range from 8-bit full-range RGB: the analogue weights
// (0.299, 0.587, 0.114 and the colour differences) times 219 or 224, in
// thousandths, over 255. Exact rational arithmetic, rounded half up, so the
// table is the textbook formula to the last bit. The Cb and Cr rows sum to
// zero, so every grey gets exactly 128.
constexpr int64_t Y_R = 65481, Y_G = 128553, Y_B = 24966;
constexpr int64_t U_R = -37797, U_G = -74203, U_B = 112000;
constexpr int64_t V_R = 112000, V_G = -93786, V_B = -18214;
constexpr int64_t DIVISOR = 255000;

// Offset included, the sums are never negative (the smallest Cb or Cr is
// 128 - 112 = 16), so the division rounds as intended.
uint8_t studioLevel(int64_t offset, int64_t weighted) {
    return static_cast<uint8_t>((offset * DIVISOR + weighted + DIVISOR / 2) / DIVISOR);
}

constexpr size_t WORD_BYTES = sizeof(uint64_t);

uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline void convertRun(const uint8_t* pixels, size_t begin, size_t end, const YuvPalette& palette,
                       const YuvPlanes& planes) {
    for (size_t i = begin; i < end; ++i) {
        const uint8_t index = pixels[i];
        planes.y[i] = palette.y[index];
        planes.u[i] = palette.u[index];
        planes.v[i] = palette.v[index];
    }
}

} // namespace

void rgbToYuv601(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v) {
    const int64_t R = r, G = g, B = b;
    y = studioLevel(16, Y_R * R + Y_G * G + Y_B * B);
    u = studioLevel(128, U_R * R + U_G * G + U_B * B);
    v = studioLevel(128, V_R * R + V_G * G + V_B * B);
}

void buildYuvPalette(const uint8_t* dacRegisters, YuvPalette& palette) {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        rgbToYuv601(c.red, c.green, c.blue, palette.y[i], palette.u[i], palette.v[i]);
    }
}

PaletteChange comparePalettes(const YuvPalette& before, const YuvPalette& after) {
    if (std::memcmp(&before, &after, sizeof before) == 0) return PaletteChange::None;
    const bool zeroKept = before.y[0] == after.y[0] && before.u[0] == after.u[0] && before.v[0] == after.v[0];
    return zeroKept ? PaletteChange::KeepsEntryZero : PaletteChange::All;
}

void convertFrameYuv(const uint8_t* pixels, size_t count, const YuvPalette& palette, const YuvPlanes& planes) {
    convertRun(pixels, 0, count, palette, planes);
}

void updateFrameYuv(const uint8_t* pixels, uint8_t* previous, size_t count, const YuvPalette& palette,
                    PaletteChange change, const YuvPlanes& planes) {
    if (change == PaletteChange::All) {
        convertRun(pixels, 0, count, palette, planes);
        std::memcpy(previous, pixels, count);
        return;
    }
    // Whole words at a time: a drawn frame leaves most of the screen alone,
    // and after a palette step the background (index 0) mostly keeps its colour.
    const bool recolour = change == PaletteChange::KeepsEntryZero;
    const size_t words = count / WORD_BYTES * WORD_BYTES;
    for (size_t i = 0; i < words; i += WORD_BYTES) {
        const uint64_t now = loadWord(pixels + i);
        const uint64_t before = loadWord(previous + i);
        if (now == before && (!recolour || now == 0)) continue;
        convertRun(pixels, i, i + WORD_BYTES, palette, planes);
        std::memcpy(previous + i, &now, sizeof now);
    }
    for (size_t i = words; i < count; ++i) {
        if (pixels[i] == previous[i] && (!recolour || pixels[i] == 0)) continue;
        convertRun(pixels, i, i + 1, palette, planes);
        previous[i] = pixels[i];
    }
}
