// Fuzzes the palette map loader with arbitrary file contents.
//
// The loader opens files by name, so each input is written to a scratch file
// (in memory-backed /dev/shm when there is one). Besides the sanitizers, the
// palette it fills is checked against a second, independent reading of the
// map-file rules: the bytes are first turned into the stream a text-mode
// read sees (carriage returns dropped, Ctrl-Z ends it), then cut into lines
// of at most 79 characters, each scanned with "%d %d %d". A file none of
// whose reads starts with a number gives no colour and is passed over for
// the built-in palette: then the load must equal that of an empty file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "palette/palette_map.h"

namespace {

constexpr uint8_t UNTOUCHED = 0xA5; // what every entry holds before a load
constexpr char CTRL_Z = 26;

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/kaleido-fuzz-map-" + std::to_string(getpid()) + ".map";
    }();
    return path;
}

void removeScratch() { std::remove(scratchPath().c_str()); }

uint8_t intensityOf(int scanned) {
    // The low 16 bits as a signed value, shifted arithmetically, low 8 bits kept.
    const auto wide = static_cast<int16_t>(static_cast<uint16_t>(scanned));
    return static_cast<uint8_t>(wide >> 2);
}

// The palette the rules give, and whether any read gave a colour.
bool expectedPalette(const uint8_t* data, size_t size, PaletteMap& palette) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == CTRL_Z) break;
        if (c != '\r') text.push_back(c);
    }
    int values[3] = {0, 0, 0};
    bool colour = false;
    size_t pos = 0;
    for (int entry = 0; entry < PALETTE_ENTRIES && pos < text.size(); ++entry) {
        const size_t feed = text.find('\n', pos);
        const size_t lineEnd = feed == std::string::npos ? text.size() : feed;
        const size_t take = std::min<size_t>(lineEnd - pos, MAP_LINE_BUFFER - 1);
        const std::string line = text.substr(pos, take);
        pos += take;
        // A read that stops at the line feed consumes it; one that stops at
        // the length limit leaves it for the next read (an empty line).
        if (take < MAP_LINE_BUFFER - 1 && pos == feed) ++pos;
        int scanned[3] = {values[0], values[1], values[2]};
        if (std::sscanf(line.c_str(), "%d %d %d", &scanned[0], &scanned[1], &scanned[2]) >= 1) colour = true;
        for (int k = 0; k < 3; ++k) {
            // What the loader keeps between lines is the 16-bit value.
            values[k] = static_cast<int16_t>(static_cast<uint16_t>(scanned[k]));
            palette.rgb[3 * entry + k] = intensityOf(values[k]);
        }
    }
    return colour;
}

void writeScratch(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeScratch(data, size);

    // On the heap, so a write past the last entry is caught at once.
    auto* palette = new PaletteMap;
    std::memset(palette->rgb, UNTOUCHED, sizeof palette->rgb);
    loadPaletteMap(scratchPath().c_str(), *palette);

    PaletteMap expected;
    std::memset(expected.rgb, UNTOUCHED, sizeof expected.rgb);
    if (!expectedPalette(data, size, expected)) {
        // No colour: the same palette as a file with no line at all.
        writeScratch(data, 0);
        std::memset(expected.rgb, UNTOUCHED, sizeof expected.rgb);
        loadPaletteMap(scratchPath().c_str(), expected);
    }
    if (std::memcmp(palette->rgb, expected.rgb, sizeof expected.rgb) != 0) {
        for (int i = 0; i < PALETTE_BYTES; ++i) {
            if (palette->rgb[i] != expected.rgb[i]) {
                std::fprintf(stderr, "entry %d component %d: loaded %d, expected %d\n", i / 3, i % 3, palette->rgb[i],
                             expected.rgb[i]);
                break;
            }
        }
        std::abort();
    }
    delete palette;
    return 0;
}
