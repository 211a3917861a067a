// Clouds mode: the figure with the newest angle, each point coloured by its ring slot.
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"

void prepareClouds() { setPaletteBlock(paletteMaps[MODE_CLOUDS]); }

void runClouds() {
    const int16_t count = modeSettings[MODE_CLOUDS].pointCount;
    int16_t slot = 0;
    do {
        sampleAndErase(slot, modeSettings[MODE_CLOUDS].amplitudeCurve);
        // plotSymmetric keeps the slot's low 8 bits: colours repeat every 256 slots.
        drawSlot(slot, currentAngle, currentAmplitude, slot);
    } while (!advanceSlot(slot, count));
}
