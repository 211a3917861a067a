// The display modes' table.
#include "modes/display_modes.h"

#include "modes/mode_settings.h"
#include "modes/modes.h"

constexpr DisplayModeRow DISPLAY_MODES[DRAWING_MODE_COUNT] = {
    {MODE_CLOUDS, "clouds", 'a', "clouds.map", 300, prepareClouds, runClouds},
    {MODE_DEFAULT, "default", 'c', "default.map", 200, prepareDefault, runDefault},
    {MODE_COLSHIFT, "colour-shift", 'b', "colshift.map", 2000, prepareColshift, runColshift},
};

namespace {

// The rows are in the order of their numbers; each key is a printable
// character of its own (Esc and the 0 before a scan code are taken), and
// each first trail length is one the arrows could reach.
constexpr bool rowsAreSound() {
    for (int i = 0; i < DRAWING_MODE_COUNT; ++i) {
        const DisplayModeRow& row = DISPLAY_MODES[i];
        if (row.mode != i || row.key <= 0x20 || row.key >= 0x7F) return false;
        if (row.initialPointCount < MIN_POINTS || row.initialPointCount > MAX_POINTS) return false;
        for (int j = 0; j < i; ++j) {
            if (DISPLAY_MODES[j].key == row.key) return false;
        }
    }
    return true;
}
static_assert(rowsAreSound(), "DISPLAY_MODES: rows in order, keys printable and distinct, counts in range");

} // namespace
