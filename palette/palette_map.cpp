// Palette map loader: text lines of "%d %d %d", 8-bit values stored as 6-bit intensities.
#include "palette/palette_map.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/map_files.h"
#include "tables/wrap16.h"

PaletteMap paletteMaps[PALETTE_MAP_COUNT] = {};

namespace {

constexpr int CTRL_Z = 26;

// value >> 2 done arithmetically (rounding toward minus infinity), low 8 bits kept.
uint8_t toIntensity(int16_t value) {
    const int32_t wide = value;
    const int32_t shifted = wide >= 0 ? wide / 4 : -((3 - wide) / 4);
    return static_cast<uint8_t>(static_cast<uint32_t>(shifted) & 0xFFu);
}

// One line read as in text mode: carriage returns dropped, Ctrl-Z ends the
// file, at most MAP_LINE_BUFFER - 1 characters, the line feed consumed and
// not stored. Returns how many characters it took; `ended` tells whether the
// end of the file (or a read error) was met.
int readLine(std::FILE* file, char (&line)[MAP_LINE_BUFFER], bool& ended) {
    int length = 0;
    ended = false;
    while (length < MAP_LINE_BUFFER - 1) {
        const int c = std::getc(file);
        if (c == EOF || c == CTRL_Z) {
            ended = true;
            break;
        }
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            break;
        }
        line[length] = static_cast<char>(c);
        ++length;
    }
    line[length] = '\0';
    return length;
}

} // namespace

void loadPaletteMap(const char* fileName, PaletteMap& palette) {
    std::FILE* file = openMapFile(fileName);
    if (file == nullptr) {
        return;
    }
    // Kept for the whole file: a number a line does not give keeps its value.
    // (The value for the first line is undefined by the format; 0 here.)
    int16_t red = 0;
    int16_t green = 0;
    int16_t blue = 0;
    char line[MAP_LINE_BUFFER] = {};
    // Reading stops once the palette is full: no entry past 255 is stored.
    for (int entry = 0; entry < PALETTE_ENTRIES; ++entry) {
        bool ended = false;
        const int length = readLine(file, line, ended);
        if (ended && length == 0) {
            break;
        }
        int scanned[3] = {red, green, blue};
        static_cast<void>(std::sscanf(line, "%d %d %d", &scanned[0], &scanned[1], &scanned[2]));
        // What sscanf read, kept as a signed 16-bit value: its low 16 bits.
        red = wrap16(scanned[0]);
        green = wrap16(scanned[1]);
        blue = wrap16(scanned[2]);
        palette.rgb[3 * entry] = toIntensity(red);
        palette.rgb[3 * entry + 1] = toIntensity(green);
        palette.rgb[3 * entry + 2] = toIntensity(blue);
        if (ended) {
            break;
        }
    }
    std::fclose(file);
}

void resetPaletteMaps() { std::memset(paletteMaps, 0, sizeof paletteMaps); }
