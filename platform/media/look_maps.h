// A look's three palette maps made from a few colours, by the rules the
// shipped looks are made with (tools/make_palettes.py makes those, and a look
// made here from the same colours is the same, byte for byte).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
};

// How the colour-shift cycle runs: through the colours and back (for ramps
// from dark to light), or round them (for colours that follow each other
// like hues).
enum class CycleKind { Bounce, Loop };

// The text of a map file each, in the order clouds.map, default.map,
// colshift.map: 256 lines of "R G B", entry 0 black, every drawn entry
// lifted until it stands out from the black background. `colours` holds at
// least one colour, darkest first as a rule.
struct LookMaps {
    std::string text[3];
};
LookMaps makeLookMaps(const std::vector<Colour>& colours, CycleKind kind);

// The relative luminance of a colour as the screen shows it (0..1).
double shownLuminance(const Colour& colour);
