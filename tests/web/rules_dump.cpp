// The rules the page's script keeps copies of, as this build's C++ has them,
// as JSON on standard output: the key codes and modifier bits of the keys
// the page translates, the window's keys, the palette maps by mode, the capture period of
// common rates and the channel mean of a table of frames. The page's unit
// tests compare their copies with these.
#include <cstdint>
#include <cstdio>

#include "modes/display_modes.h"
#include "platform/keys/key_map.h"
#include "platform/machine/card_sample.h"

namespace {

struct NamedCode {
    const char* name;
    int code;
};

// The browser's names (KeyboardEvent.key, or .code for the keypad) of the keys with a code of their own.
const NamedCode KEYS[] = {
    {"Escape", KEY_CODE_ESCAPE},
    {"Enter", KEY_CODE_RETURN},
    {"Backspace", KEY_CODE_BACKSPACE},
    {"Tab", KEY_CODE_TAB},
    {"Delete", KEY_CODE_DELETE},
    {"F1", KEY_CODE_F1},
    {"F2", KEY_CODE_F1 + 1},
    {"F3", KEY_CODE_F1 + 2},
    {"F4", KEY_CODE_F1 + 3},
    {"F5", KEY_CODE_F1 + 4},
    {"F6", KEY_CODE_F1 + 5},
    {"F7", KEY_CODE_F1 + 6},
    {"F8", KEY_CODE_F1 + 7},
    {"F9", KEY_CODE_F1 + 8},
    {"F10", KEY_CODE_F10},
    {"F11", KEY_CODE_F11},
    {"F12", KEY_CODE_F12},
    {"Insert", KEY_CODE_INSERT},
    {"Home", KEY_CODE_HOME},
    {"PageUp", KEY_CODE_PAGE_UP},
    {"End", KEY_CODE_END},
    {"PageDown", KEY_CODE_PAGE_DOWN},
    {"ArrowRight", KEY_CODE_RIGHT},
    {"ArrowLeft", KEY_CODE_LEFT},
    {"ArrowDown", KEY_CODE_DOWN},
    {"ArrowUp", KEY_CODE_UP},
    {"NumpadEnter", KEY_CODE_KP_ENTER},
    {"Numpad1", KEY_CODE_KP_1},
    {"Numpad2", KEY_CODE_KP_1 + 1},
    {"Numpad3", KEY_CODE_KP_1 + 2},
    {"Numpad4", KEY_CODE_KP_1 + 3},
    {"Numpad5", KEY_CODE_KP_1 + 4},
    {"Numpad6", KEY_CODE_KP_1 + 5},
    {"Numpad7", KEY_CODE_KP_1 + 6},
    {"Numpad8", KEY_CODE_KP_1 + 7},
    {"Numpad9", KEY_CODE_KP_9},
    {"Numpad0", KEY_CODE_KP_0},
    {"NumpadDecimal", KEY_CODE_KP_PERIOD},
};

const NamedCode MODIFIERS[] = {
    {"shift", KEY_MOD_LSHIFT},  {"ctrl", KEY_MOD_LCTRL},  {"alt", KEY_MOD_LALT},
    {"altGraph", KEY_MOD_RALT}, {"numLock", KEY_MOD_NUM},
};

// The window's keys by the page's names for them (web/keys.js).
const NamedCode WINDOW_KEYS[] = {
    {"fullscreen", static_cast<int>(WindowKey::ToggleFullscreen)},
    {"screenshot", static_cast<int>(WindowKey::Screenshot)},
    {"help", static_cast<int>(WindowKey::Help)},
    {"gainUp", static_cast<int>(WindowKey::GainUp)},
    {"gainDown", static_cast<int>(WindowKey::GainDown)},
    {"lookBack", static_cast<int>(WindowKey::LookBack)},
    {"lookOn", static_cast<int>(WindowKey::LookOn)},
};

const uint32_t RATES[] = {0, 100, 150, 3000, 8000, 12800, 11025, 22050, 44100, 48000, 96000, 192000, 384000, 768000};

// Frames of up to four channels (count first): odd sums of both signs, the extremes.
const int16_t FRAMES[][5] = {
    {1, 5},
    {1, -5},
    {2, 1, 0},
    {2, -1, 0},
    {2, -3, 0},
    {2, 3, 0},
    {2, 32767, 32767},
    {2, -32768, -32768},
    {2, -32768, 32767},
    {3, -1, -1, 1},
    {3, 100, -200, 1},
    {4, -7, 0, 0, 0},
    {4, 32767, 32767, 32767, -32768},
};

template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
    return N;
}

void printNamed(const char* what, const NamedCode* list, size_t count) {
    std::printf("  \"%s\": {", what);
    for (size_t i = 0; i < count; ++i) std::printf("%s\"%s\": %d", i ? ", " : "", list[i].name, list[i].code);
    std::printf("},\n");
}

} // namespace

int main() {
    std::printf("{\n");
    printNamed("keys", KEYS, countOf(KEYS));
    printNamed("modifiers", MODIFIERS, countOf(MODIFIERS));
    printNamed("windowKeys", WINDOW_KEYS, countOf(WINDOW_KEYS));
    std::printf("  \"mapNames\": [");
    for (int m = 0; m < DRAWING_MODE_COUNT; ++m) std::printf("%s\"%s\"", m ? ", " : "", DISPLAY_MODES[m].mapFile);
    std::printf("],\n  \"capturePeriods\": [");
    for (size_t i = 0; i < countOf(RATES); ++i) {
        std::printf("%s[%u, %u]", i ? ", " : "", RATES[i], capturePeriodSamples(RATES[i]));
    }
    std::printf("],\n  \"channelMeans\": [");
    for (size_t i = 0; i < countOf(FRAMES); ++i) {
        const int channels = FRAMES[i][0];
        std::printf("%s[[", i ? ", " : "");
        for (int c = 0; c < channels; ++c) std::printf("%s%d", c ? ", " : "", FRAMES[i][1 + c]);
        std::printf("], %d, %d]", monoFromFrame(FRAMES[i] + 1, channels), cardSampleFromFrame(FRAMES[i] + 1, channels));
    }
    std::printf("]\n}\n");
    return 0;
}
