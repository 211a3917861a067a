// Application control: the keyboard commands, the per-mode settings and the start-up steps.
#include "app/control.h"

#include <cstdio>
#include <cstdlib>

#include "modes/display_modes.h"
#include "palette/palette_map.h"
#include "platform/dos/conio.h"
#include "sound/dsp.h"
#include "tables/tables.h"

DisplayMode currentMode = MODE_COLSHIFT;
ModeSettings modeSettings[DRAWING_MODE_COUNT] = {};

namespace {

// The low byte of a key read as a signed 8-bit value: bytes 128..255 become
// negative and so match no command.
int16_t lowByteSigned(int16_t key) {
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(key) & 0xFFu);
    return static_cast<int16_t>(low >= 0x80 ? low - 0x100 : low);
}

void handleExtendedKey(int16_t scanCode) {
    switch (scanCode) {
    case SCAN_F2: selectCountAdjust(); break;
    case SCAN_F3: selectCurveAdjust(); break;
    case SCAN_UP: increaseSetting(); break;
    case SCAN_DOWN: decreaseSetting(); break;
    default: // F1 and every other scan code: nothing.
        break;
    }
}

bool isDrawingMode(DisplayMode mode) { return mode >= 0 && mode < DRAWING_MODE_COUNT; }

} // namespace

void handleKey(int16_t key) {
    const int16_t byte = lowByteSigned(key);
    if (byte == KEY_ESC) {
        currentMode = MODE_QUIT;
    } else if (byte == KEY_EXTENDED) {
        // Always exactly one more blocking read, command or not.
        handleExtendedKey(getch());
    } else {
        // A mode's key, exactly as typed: "A" is not "a".
        for (const DisplayModeRow& row : DISPLAY_MODES) {
            if (byte == row.key) currentMode = row.mode;
        }
    }
}

void increaseSetting() {
    ModeSettings& settings = modeSettings[currentMode];
    if (settings.adjustTarget == ADJUST_COUNT) {
        growPointCount(settings.pointCount);
    } else if (settings.adjustTarget == ADJUST_CURVE) {
        toggleCurve(settings.amplitudeCurve);
    }
}

void decreaseSetting() {
    ModeSettings& settings = modeSettings[currentMode];
    if (settings.adjustTarget == ADJUST_COUNT) {
        shrinkPointCount(settings.pointCount);
    } else if (settings.adjustTarget == ADJUST_CURVE) {
        toggleCurve(settings.amplitudeCurve);
    }
}

void selectCountAdjust() { modeSettings[currentMode].adjustTarget = ADJUST_COUNT; }

void selectCurveAdjust() { modeSettings[currentMode].adjustTarget = ADJUST_CURVE; }

void growPointCount(int16_t& count) {
    // Counts stay at most 2000, so the sum fits 16 bits; the cap comes after it.
    const int32_t grown = count + count / 2;
    count = static_cast<int16_t>(grown > MAX_POINTS ? MAX_POINTS : grown);
}

void shrinkPointCount(int16_t& count) {
    const int32_t shrunk = count - count / 3;
    count = static_cast<int16_t>(shrunk < MIN_POINTS ? MIN_POINTS : shrunk);
}

void toggleCurve(const int16_t*& curve) { curve = curve == sigmoidCurve ? rootCurve : sigmoidCurve; }

void checkSoundCard() {
    if (dspReset() != 0) {
        std::fputs("Cannot initialize SB.\n", stderr);
        std::exit(1);
    }
}

void loadPaletteMaps() {
    for (const DisplayModeRow& row : DISPLAY_MODES) {
        // adjustTarget keeps its start value ADJUST_COUNT.
        modeSettings[row.mode].pointCount = row.initialPointCount;
        modeSettings[row.mode].amplitudeCurve = sigmoidCurve;
        loadPaletteMap(row.mapFile, paletteMaps[row.mode]);
    }
}

void prepareMode(DisplayMode mode) {
    if (isDrawingMode(mode)) DISPLAY_MODES[mode].prepare();
}

void runMode(DisplayMode mode) {
    if (isDrawingMode(mode)) DISPLAY_MODES[mode].run();
}

void resetControl() {
    currentMode = MODE_COLSHIFT;
    for (ModeSettings& settings : modeSettings) {
        settings = ModeSettings{0, 0, nullptr};
    }
}
