// The live window's keys as DOS key bytes: the translation table.
#include "platform/keys/key_map.h"

namespace {

// Scan codes as the PC BIOS gives them for the keys without a character.
struct ScanKey {
    int keyCode;
    uint8_t scanCode;
};

constexpr ScanKey CURSOR_KEYS[] = {
    {KEY_CODE_UP, 0x48},     {KEY_CODE_DOWN, 0x50},   {KEY_CODE_LEFT, 0x4B},    {KEY_CODE_RIGHT, 0x4D},
    {KEY_CODE_HOME, 0x47},   {KEY_CODE_END, 0x4F},    {KEY_CODE_PAGE_UP, 0x49}, {KEY_CODE_PAGE_DOWN, 0x51},
    {KEY_CODE_INSERT, 0x52}, {KEY_CODE_DELETE, 0x53},
};

// The keypad with Num Lock off: its digits are the cursor keys. With Num Lock
// on they type digits, which come as text.
constexpr ScanKey KEYPAD_KEYS[] = {
    {KEY_CODE_KP_1 + 7, 0x48}, {KEY_CODE_KP_1 + 1, 0x50},  {KEY_CODE_KP_1 + 3, 0x4B}, {KEY_CODE_KP_1 + 5, 0x4D},
    {KEY_CODE_KP_1 + 6, 0x47}, {KEY_CODE_KP_1 + 0, 0x4F},  {KEY_CODE_KP_1 + 8, 0x49}, {KEY_CODE_KP_1 + 2, 0x51},
    {KEY_CODE_KP_0, 0x52},     {KEY_CODE_KP_PERIOD, 0x53},
};
static_assert(KEY_CODE_KP_1 + 8 == KEY_CODE_KP_9, "keypad digits are consecutive");

// F1..F10 alone, with Shift, with Ctrl, with Alt.
constexpr uint8_t F1_SCAN = 0x3B;
constexpr uint8_t SHIFT_F1_SCAN = 0x54;
constexpr uint8_t CTRL_F1_SCAN = 0x5E;
constexpr uint8_t ALT_F1_SCAN = 0x68;

constexpr uint8_t SHIFT_TAB_SCAN = 0x0F;

// Alt with a letter or a digit of the top row: the key's scan code, by its
// place on a US keyboard.
constexpr uint8_t ALT_LETTER_SCAN[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, // a..m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, // n..z
};
constexpr uint8_t ALT_1_SCAN = 0x78; // Alt+1 ... Alt+9, then Alt+0 is 0x81
constexpr uint8_t ALT_0_SCAN = 0x81;

constexpr uint8_t BYTE_BACKSPACE = 0x08;
constexpr uint8_t BYTE_TAB = 0x09;
constexpr uint8_t BYTE_ENTER = 0x0D;
constexpr uint8_t BYTE_ESC = 0x1B;

DosKey none() { return {{0, 0}, 0, WindowKey::None}; }
DosKey windowKey(WindowKey key) { return {{0, 0}, 0, key}; }
DosKey character(uint8_t byte) { return {{byte, 0}, 1, WindowKey::None}; }
DosKey extended(uint8_t scanCode) { return {{0, scanCode}, 2, WindowKey::None}; }

// Right Alt is AltGr on many layouts, where it types characters: only the
// left Alt key makes Alt combinations.
bool altHeld(int modifiers) { return (modifiers & KEY_MOD_LALT) != 0 && (modifiers & KEY_MOD_CTRL) == 0; }

} // namespace

int gainStepOf(WindowKey key) {
    if (key == WindowKey::GainUp) return 1;
    if (key == WindowKey::GainDown) return -1;
    return 0;
}

DosKey translateKeyDown(int keyCode, int modifiers) {
    const bool shift = (modifiers & KEY_MOD_SHIFT) != 0;
    const bool ctrl = (modifiers & KEY_MOD_CTRL) != 0;
    const bool alt = altHeld(modifiers);

    if (keyCode == KEY_CODE_F11) return windowKey(WindowKey::ToggleFullscreen);
    if (keyCode == KEY_CODE_F12) return windowKey(WindowKey::Screenshot);
    const bool plain = (modifiers & (KEY_MOD_SHIFT | KEY_MOD_CTRL | KEY_MOD_ALT)) == 0;
    if (keyCode == KEY_CODE_F1 && plain) return windowKey(WindowKey::Help);
    if (keyCode == KEY_CODE_F1 + 4 && plain) return windowKey(WindowKey::LookBack);
    if (keyCode == KEY_CODE_F1 + 5 && plain) return windowKey(WindowKey::LookOn);
    const bool ctrlOnly = ctrl && (modifiers & (KEY_MOD_SHIFT | KEY_MOD_ALT)) == 0;
    if (keyCode == KEY_CODE_UP && ctrlOnly) return windowKey(WindowKey::GainUp);
    if (keyCode == KEY_CODE_DOWN && ctrlOnly) return windowKey(WindowKey::GainDown);
    if ((keyCode == KEY_CODE_RETURN || keyCode == KEY_CODE_KP_ENTER) && (modifiers & KEY_MOD_ALT) != 0) {
        return windowKey(WindowKey::ToggleFullscreen);
    }

    if (keyCode >= KEY_CODE_F1 && keyCode <= KEY_CODE_F10) {
        const uint8_t offset = static_cast<uint8_t>(keyCode - KEY_CODE_F1);
        const uint8_t first = alt ? ALT_F1_SCAN : ctrl ? CTRL_F1_SCAN : shift ? SHIFT_F1_SCAN : F1_SCAN;
        return extended(static_cast<uint8_t>(first + offset));
    }
    for (const ScanKey& key : CURSOR_KEYS) {
        if (key.keyCode == keyCode) return extended(key.scanCode);
    }
    if ((modifiers & KEY_MOD_NUM) == 0) {
        for (const ScanKey& key : KEYPAD_KEYS) {
            if (key.keyCode == keyCode) return extended(key.scanCode);
        }
    }

    switch (keyCode) {
    case KEY_CODE_ESCAPE: return character(BYTE_ESC);
    case KEY_CODE_RETURN:
    case KEY_CODE_KP_ENTER: return character(BYTE_ENTER);
    case KEY_CODE_BACKSPACE: return character(BYTE_BACKSPACE);
    case KEY_CODE_TAB: return shift ? extended(SHIFT_TAB_SCAN) : character(BYTE_TAB);
    default: break;
    }

    if (keyCode >= 'a' && keyCode <= 'z') {
        const int letter = keyCode - 'a';
        if (ctrl && (modifiers & KEY_MOD_ALT) == 0) return character(static_cast<uint8_t>(letter + 1));
        if (alt) return extended(ALT_LETTER_SCAN[letter]);
    }
    if (alt && keyCode >= '1' && keyCode <= '9') return extended(static_cast<uint8_t>(ALT_1_SCAN + (keyCode - '1')));
    if (alt && keyCode == '0') return extended(ALT_0_SCAN);
    return none();
}

size_t translateText(const char* utf8, int keyDownModifiers, uint8_t* out, size_t room) {
    if (altHeld(keyDownModifiers)) return 0;
    size_t count = 0;
    for (const char* p = utf8; *p != '\0' && count < room; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Every byte of a multi-byte character is 0x80 or more, so this drops
        // whole characters outside ASCII.
        if (c >= 0x20 && c < 0x7F) out[count++] = c;
    }
    return count;
}
