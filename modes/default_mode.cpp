// Default mode: the newest amplitude at the angle of now or two, five or eight iterations ago.
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"

int16_t angleHistory[ANGLE_HISTORY_SIZE] = {};

const EchoPhase echoPhases[ECHO_PHASE_COUNT] = {
    {ECHO_NOW, 40},
    {1, 43},
    {4, 53},
    {7, 35},
};

void prepareDefault() { setPaletteBlock(paletteMaps[MODE_DEFAULT]); }

void runDefault() {
    const int16_t count = modeSettings[MODE_DEFAULT].pointCount;
    int16_t slot = 0;
    currentAngle = 0;
    for (int16_t& angle : angleHistory) {
        angle = 0;
    }
    do {
        // currentAngle still holds the previous iteration's angle (0 at first).
        for (int k = ANGLE_HISTORY_SIZE - 1; k > 0; --k) {
            angleHistory[k] = angleHistory[k - 1];
        }
        angleHistory[0] = currentAngle;
        sampleAndErase(slot, modeSettings[MODE_DEFAULT].amplitudeCurve);
        // The phase follows the slot, so it restarts at 0 at every wrap.
        const EchoPhase& phase = echoPhases[slot % ECHO_PHASE_COUNT];
        const int16_t angle = phase.historyIndex == ECHO_NOW ? currentAngle : angleHistory[phase.historyIndex];
        drawSlot(slot, angle, currentAmplitude, phase.colour);
    } while (!advanceSlot(slot, count));
}
