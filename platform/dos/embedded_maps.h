// The palette map files built into the program from data/ (the source that
// holds them is generated at build time from the list in CMakeLists.txt).
#pragma once
#include <cstddef>
#include <cstdint>

struct EmbeddedMap {
    const char* name;
    const uint8_t* bytes;
    size_t size;
};

// The last entry has a null name.
extern const EmbeddedMap embeddedMaps[];
// The shipped looks' maps, each named "LOOK/NAME.map"; empty in the web page.
extern const EmbeddedMap embeddedLooks[];
