// Changing the look while the program runs.
//
// The program reads its palettes once, at start-up, and each mode's
// preparation loads its own into the DAC. A new look therefore replaces the
// three palettes the program holds, so that every later preparation takes
// it, and recolours what the screen shows now as the mode would have drawn it
// in the new look: the clouds and default modes show their palette as it is;
// the colour-shift mode shows its palette turned round by as far as it has
// rotated, which its pen colour tells (a new point always shows entry 1).
// This runs between frames, where the program is never half way through a
// rotation (the clock moves only in waits and sample reads), and writes the
// DAC's registers directly, so that it takes no time on the clock.
#include "platform/looks/look_change.h"

#include <cstring>
#include <vector>

#include "app/control.h"
#include "modes/display_modes.h"
#include "modes/modes.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/map_files.h"
#include "platform/machine/frames.h"

namespace {

constexpr int FIRST_ROTATED = 1;
constexpr int ROTATED_ENTRIES = 255;

struct LookCycle {
    uint64_t framesPerLook = 0;
    FrameSink next = nullptr;
};

LookCycle cycle;

void showOnDac(const PaletteMap& palette) {
    std::memcpy(dacRegisters, palette.rgb, sizeof dacRegisters);
    ++dacChanges;
}

void recolourScreen() {
    if (currentMode == MODE_COLSHIFT) {
        // Entry penColor shows the palette's entry 1, and so on round the
        // rotated range; entry 0 never moves.
        const PaletteMap& shifted = paletteMaps[MODE_COLSHIFT];
        std::memcpy(workPalette.rgb, shifted.rgb, 3);
        const int pen = penColor >= FIRST_ROTATED && penColor <= ROTATED_ENTRIES ? penColor : FIRST_ROTATED;
        for (int k = 0; k < ROTATED_ENTRIES; ++k) {
            const int at = FIRST_ROTATED + (pen - FIRST_ROTATED + k) % ROTATED_ENTRIES;
            std::memcpy(workPalette.rgb + 3 * at, shifted.rgb + 3 * (FIRST_ROTATED + k), 3);
        }
        showOnDac(workPalette);
    } else if (currentMode >= 0 && currentMode < PALETTE_MAP_COUNT) {
        showOnDac(paletteMaps[currentMode]);
    }
}

void cycleFrame(uint64_t frame) {
    if (cycle.next != nullptr) cycle.next(frame);
    if (cycle.framesPerLook != 0 && (frame + 1) % cycle.framesPerLook == 0) changeLookBy(1);
}

} // namespace

bool changeLook(const std::string& name) {
    if (!chooseLook(name)) return false;
    // Read over all-zero palettes, as at start-up.
    for (int mode = 0; mode < PALETTE_MAP_COUNT; ++mode) {
        paletteMaps[mode] = PaletteMap{};
        loadPaletteMap(DISPLAY_MODES[mode].mapFile, paletteMaps[mode]);
    }
    recolourScreen();
    return true;
}

std::string changeLookBy(int steps) {
    const std::vector<std::string> names = lookNames();
    const int count = static_cast<int>(names.size());
    int at = 0;
    while (at < count && names[static_cast<size_t>(at)] != chosenLook()) ++at;
    if (at == count) at = 0;
    changeLook(names[static_cast<size_t>(((at + steps) % count + count) % count)]);
    return chosenLook();
}

void startLookCycle(uint64_t framesPerLook) {
    cycle.framesPerLook = framesPerLook;
    if (framesPerLook != 0 && frameSink != cycleFrame) {
        cycle.next = frameSink;
        frameSink = cycleFrame;
    }
}
