// Application control: the mode in force, keyboard commands and the mode dispatchers.
#pragma once
#include <cstdint>

#include "modes/mode_settings.h"

// Key bytes from the console. After KEY_EXTENDED comes a scan code. The
// modes' own keys are in their rows of DISPLAY_MODES.
constexpr int16_t KEY_ESC = 0x1B;
constexpr int16_t KEY_EXTENDED = 0x00;
constexpr int16_t SCAN_F1 = 0x3B;
constexpr int16_t SCAN_F2 = 0x3C;
constexpr int16_t SCAN_F3 = 0x3D;
constexpr int16_t SCAN_UP = 0x48;
constexpr int16_t SCAN_DOWN = 0x50;

// The mode in force; starts at MODE_COLSHIFT; only handleKey writes it.
extern DisplayMode currentMode;

// One key byte from the console (0..255); reads the scan code after a 0 itself.
void handleKey(int16_t key);
void increaseSetting();
void decreaseSetting();
void selectCountAdjust();
void selectCurveAdjust();
void growPointCount(int16_t& count);
void shrinkPointCount(int16_t& count);
void toggleCurve(const int16_t*& curve);

// Resets the DSP; without an answer "Cannot initialize SB." and exit status 1.
void checkSoundCard();
// For each mode in the order of DISPLAY_MODES: its initial count and curve,
// then its map file into paletteMaps.
void loadPaletteMaps();
// The mode's own preparation: its palette into the DAC (for MODE_COLSHIFT
// the colour-shift preparation). Nothing for a number that is no drawing mode.
void prepareMode(DisplayMode mode);
// Runs the mode's drawing loop until a key is waiting.
void runMode(DisplayMode mode);

// For tests: currentMode and modeSettings as at program start.
void resetControl();
