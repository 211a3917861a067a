// Fuzzes the colour-scheme reader (pywal's JSON, X resources) with arbitrary
// text, and the look made from what it gives.
//
// A scheme is either refused with a reason or gives at least two colours;
// the three maps made from them are 256 lines each, entry 0 black.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/media/look_maps.h"
#include "platform/media/look_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LookColours colours;
    std::string reason;
    if (!schemeColours(text, colours, reason)) {
        if (reason.empty() || reason.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (colours.colours.size() < 2) std::abort();
    const LookMaps maps = makeLookMaps(colours.colours, colours.kind);
    for (const std::string& map : maps.text) {
        size_t lines = 0;
        for (char c : map) lines += c == '\n';
        if (lines != 256 || map.compare(0, 6, "0 0 0\n") != 0) std::abort();
    }
    return 0;
}
