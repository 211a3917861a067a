// The live window's keys as DOS key bytes: one translation table, free of SDL.
//
// Key codes and modifier bits are the window library's values as plain ints
// (keyboard_sdl.cpp checks at compile time that they match), so the table can
// be tested without a window. A key with a character arrives as text and gives
// that character's byte; the key-down event gives the keys without one (0 and
// the PC scan code), the control characters and the window's own keys.
#pragma once
#include <cstddef>
#include <cstdint>

// Key codes: a character's code is the character; keys without one are their
// scan code with bit 30 set.
constexpr int KEY_CODE_SCANCODE_BIT = 1 << 30;
constexpr int keyCodeOfScancode(int scancode) { return scancode | KEY_CODE_SCANCODE_BIT; }

constexpr int KEY_CODE_BACKSPACE = 8;
constexpr int KEY_CODE_TAB = 9;
constexpr int KEY_CODE_RETURN = 13;
constexpr int KEY_CODE_ESCAPE = 27;
constexpr int KEY_CODE_DELETE = 127;
constexpr int KEY_CODE_F1 = keyCodeOfScancode(58); // F1 ... F12 are consecutive
constexpr int KEY_CODE_F10 = keyCodeOfScancode(67);
constexpr int KEY_CODE_F11 = keyCodeOfScancode(68);
constexpr int KEY_CODE_F12 = keyCodeOfScancode(69);
constexpr int KEY_CODE_INSERT = keyCodeOfScancode(73);
constexpr int KEY_CODE_HOME = keyCodeOfScancode(74);
constexpr int KEY_CODE_PAGE_UP = keyCodeOfScancode(75);
constexpr int KEY_CODE_END = keyCodeOfScancode(77);
constexpr int KEY_CODE_PAGE_DOWN = keyCodeOfScancode(78);
constexpr int KEY_CODE_RIGHT = keyCodeOfScancode(79);
constexpr int KEY_CODE_LEFT = keyCodeOfScancode(80);
constexpr int KEY_CODE_DOWN = keyCodeOfScancode(81);
constexpr int KEY_CODE_UP = keyCodeOfScancode(82);
constexpr int KEY_CODE_KP_ENTER = keyCodeOfScancode(88);
constexpr int KEY_CODE_KP_1 = keyCodeOfScancode(89); // KP_1 ... KP_9 are consecutive
constexpr int KEY_CODE_KP_9 = keyCodeOfScancode(97);
constexpr int KEY_CODE_KP_0 = keyCodeOfScancode(98);
constexpr int KEY_CODE_KP_PERIOD = keyCodeOfScancode(99);

// Modifier bits.
constexpr int KEY_MOD_LSHIFT = 0x0001;
constexpr int KEY_MOD_RSHIFT = 0x0002;
constexpr int KEY_MOD_LCTRL = 0x0040;
constexpr int KEY_MOD_RCTRL = 0x0080;
constexpr int KEY_MOD_LALT = 0x0100;
constexpr int KEY_MOD_RALT = 0x0200;
constexpr int KEY_MOD_NUM = 0x1000;
constexpr int KEY_MOD_SHIFT = KEY_MOD_LSHIFT | KEY_MOD_RSHIFT;
constexpr int KEY_MOD_CTRL = KEY_MOD_LCTRL | KEY_MOD_RCTRL;
constexpr int KEY_MOD_ALT = KEY_MOD_LALT | KEY_MOD_RALT;

// Keys that the window handles itself; they never reach the key buffer.
// F1 (no Shift, Ctrl or Alt) is the help card; Ctrl+Up and Ctrl+Down the gain;
// F5 and F6 (no Shift, Ctrl or Alt) the previous and the next look.
enum class WindowKey { None, ToggleFullscreen, Screenshot, Help, GainUp, GainDown, LookBack, LookOn };

// The step of the gain a window key asks for: +1 up, -1 down, 0 for a key
// that is not the gain's.
int gainStepOf(WindowKey key);

struct DosKey {
    uint8_t bytes[2];
    uint8_t count; // 0: nothing for the key buffer
    WindowKey windowKey;
};

// A key-down event. Keys that give a character (letters, digits, space,
// punctuation) give nothing here unless Ctrl or Alt is held: their byte
// comes with the text event.
DosKey translateKeyDown(int keyCode, int modifiers);

// A text event (UTF-8) that followed a key-down with `keyDownModifiers`:
// writes the printable ASCII bytes into `out` (up to `room`) and returns how
// many. Other characters are dropped, and so is text typed with Alt held,
// which the key-down has already given as Alt's scan code.
size_t translateText(const char* utf8, int keyDownModifiers, uint8_t* out, size_t room);
