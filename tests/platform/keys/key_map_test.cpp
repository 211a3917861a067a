// The live window's key translation: key events to DOS key bytes.
#include "platform/keys/key_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/input_level.h"

namespace {

// One key-down and the bytes it must give the program. The name becomes part of the test's name,
// so within the suite it must be unique and hold only letters, digits and underscores. An empty
// byte list means that the key-down alone gives the program nothing.
struct KeyCase {
    const char* name;
    int keyCode;
    int modifiers;
    std::vector<uint8_t> bytes;
};

// Copies just the first count bytes, so whatever stands in the unused part of the array can't
// affect a comparison. A count of 0 gives an empty vector, which is how the cases without bytes
// match.
std::vector<uint8_t> bytesOf(const DosKey& key) { return std::vector<uint8_t>(key.bytes, key.bytes + key.count); }

class KeyDownTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDownTest, GivesTheDosBytes) {
    const KeyCase& c = GetParam();
    DosKey key = translateKeyDown(c.keyCode, c.modifiers);
    // Checked apart from the bytes because a window key gives no bytes either: without this line,
    // a character key wrongly taken by the window would still pass.
    EXPECT_EQ(key.windowKey, WindowKey::None);
    EXPECT_EQ(bytesOf(key), c.bytes);
}

constexpr int NONE = 0;
// A lock state that must not count as a held modifier: F2 with this bit set still gives 0x00,
// 0x3C, the same as F2 alone.
constexpr int CAPS = 0x2000;

// Keys without a character give two bytes, 0x00 and then a code. For F1 to F10 the code runs on by
// one per key within each modifier: Shift has 0x54 to 0x5D, Ctrl 0x5E to 0x67, Alt 0x68 to 0x71.
// Ctrl with a letter gives its place in the alphabet, so Ctrl+Z is 26, 0x1A. The keypad's 8 (KP_1
// + 7) acts as Up only while NumLock is off; with it on, the key-down gives nothing, as for other
// digits. Left Alt with a letter gives a code, but right Alt gives nothing, because AltGr
// characters come as text.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDownTest,
    ::testing::Values(
        // Characters come as text: their key-down gives nothing.
        KeyCase{"LetterA", 'a', NONE, {}}, KeyCase{"ShiftLetterA", 'a', KEY_MOD_LSHIFT, {}},
        KeyCase{"Digit", '1', NONE, {}}, KeyCase{"Space", ' ', NONE, {}}, KeyCase{"AltGrLetter", 'q', KEY_MOD_RALT, {}},
        KeyCase{"Esc", KEY_CODE_ESCAPE, NONE, {0x1B}}, KeyCase{"ShiftEsc", KEY_CODE_ESCAPE, KEY_MOD_RSHIFT, {0x1B}},
        KeyCase{"Enter", KEY_CODE_RETURN, NONE, {0x0D}}, KeyCase{"KeypadEnter", KEY_CODE_KP_ENTER, NONE, {0x0D}},
        KeyCase{"Backspace", KEY_CODE_BACKSPACE, NONE, {0x08}}, KeyCase{"Tab", KEY_CODE_TAB, NONE, {0x09}},
        KeyCase{"ShiftTab", KEY_CODE_TAB, KEY_MOD_LSHIFT, {0x00, 0x0F}},
        KeyCase{"F2", KEY_CODE_F1 + 1, NONE, {0x00, 0x3C}}, KeyCase{"F3", KEY_CODE_F1 + 2, NONE, {0x00, 0x3D}},
        KeyCase{"F10", KEY_CODE_F10, NONE, {0x00, 0x44}}, KeyCase{"F2CapsLock", KEY_CODE_F1 + 1, CAPS, {0x00, 0x3C}},
        KeyCase{"ShiftF1", KEY_CODE_F1, KEY_MOD_LSHIFT, {0x00, 0x54}},
        KeyCase{"ShiftF10", KEY_CODE_F10, KEY_MOD_RSHIFT, {0x00, 0x5D}},
        KeyCase{"CtrlF1", KEY_CODE_F1, KEY_MOD_LCTRL, {0x00, 0x5E}},
        KeyCase{"CtrlF10", KEY_CODE_F10, KEY_MOD_RCTRL, {0x00, 0x67}},
        KeyCase{"AltF1", KEY_CODE_F1, KEY_MOD_LALT, {0x00, 0x68}},
        KeyCase{"AltF10", KEY_CODE_F10, KEY_MOD_LALT, {0x00, 0x71}}, KeyCase{"Up", KEY_CODE_UP, NONE, {0x00, 0x48}},
        KeyCase{"Down", KEY_CODE_DOWN, NONE, {0x00, 0x50}}, KeyCase{"Left", KEY_CODE_LEFT, NONE, {0x00, 0x4B}},
        KeyCase{"Right", KEY_CODE_RIGHT, NONE, {0x00, 0x4D}},
        KeyCase{"ShiftUp", KEY_CODE_UP, KEY_MOD_LSHIFT, {0x00, 0x48}},
        KeyCase{"Home", KEY_CODE_HOME, NONE, {0x00, 0x47}}, KeyCase{"End", KEY_CODE_END, NONE, {0x00, 0x4F}},
        KeyCase{"PageUp", KEY_CODE_PAGE_UP, NONE, {0x00, 0x49}},
        KeyCase{"PageDown", KEY_CODE_PAGE_DOWN, NONE, {0x00, 0x51}},
        KeyCase{"Insert", KEY_CODE_INSERT, NONE, {0x00, 0x52}}, KeyCase{"Delete", KEY_CODE_DELETE, NONE, {0x00, 0x53}},
        KeyCase{"KeypadUpNumLockOff", KEY_CODE_KP_1 + 7, NONE, {0x00, 0x48}},
        KeyCase{"KeypadDownNumLockOff", KEY_CODE_KP_1 + 1, NONE, {0x00, 0x50}},
        KeyCase{"KeypadDeleteNumLockOff", KEY_CODE_KP_PERIOD, NONE, {0x00, 0x53}},
        KeyCase{"KeypadDigitNumLockOn", KEY_CODE_KP_1 + 7, KEY_MOD_NUM, {}},
        KeyCase{"CtrlA", 'a', KEY_MOD_LCTRL, {0x01}}, KeyCase{"CtrlZ", 'z', KEY_MOD_RCTRL, {0x1A}},
        KeyCase{"CtrlShiftC", 'c', KEY_MOD_LCTRL | KEY_MOD_LSHIFT, {0x03}},
        KeyCase{"AltA", 'a', KEY_MOD_LALT, {0x00, 0x1E}}, KeyCase{"AltZ", 'z', KEY_MOD_LALT, {0x00, 0x2C}},
        KeyCase{"Alt1", '1', KEY_MOD_LALT, {0x00, 0x78}}, KeyCase{"Alt0", '0', KEY_MOD_LALT, {0x00, 0x81}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// There is no field for bytes, since every case here must give none.
struct WindowKeyCase {
    const char* name;
    int keyCode;
    int modifiers;
    WindowKey windowKey;
};

class WindowKeyTest : public ::testing::TestWithParam<WindowKeyCase> {};

TEST_P(WindowKeyTest, IsHandledByTheWindowAndGivesNoBytes) {
    const WindowKeyCase& c = GetParam();
    DosKey key = translateKeyDown(c.keyCode, c.modifiers);
    EXPECT_EQ(key.windowKey, c.windowKey);
    // A count above 0 would mean that the program also gets a key the window has already acted on.
    EXPECT_EQ(key.count, 0);
}

// Extra modifiers don't turn F11 or F12 into program keys, but they do for F1: with Shift, Ctrl or
// Alt it gives bytes in KeyDownTest. NumLock and CapsLock leave it the Help key. Either Alt works
// with Enter, although right Alt doesn't count as Alt for letters.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeyTest,
    ::testing::Values(WindowKeyCase{"F11", KEY_CODE_F11, NONE, WindowKey::ToggleFullscreen},
                      WindowKeyCase{"ShiftF11", KEY_CODE_F11, KEY_MOD_LSHIFT, WindowKey::ToggleFullscreen},
                      WindowKeyCase{"AltEnter", KEY_CODE_RETURN, KEY_MOD_LALT, WindowKey::ToggleFullscreen},
                      WindowKeyCase{"RightAltEnter", KEY_CODE_RETURN, KEY_MOD_RALT, WindowKey::ToggleFullscreen},
                      WindowKeyCase{"AltKeypadEnter", KEY_CODE_KP_ENTER, KEY_MOD_LALT, WindowKey::ToggleFullscreen},
                      WindowKeyCase{"F12", KEY_CODE_F12, NONE, WindowKey::Screenshot},
                      WindowKeyCase{"CtrlF12", KEY_CODE_F12, KEY_MOD_LCTRL, WindowKey::Screenshot},
                      WindowKeyCase{"F1", KEY_CODE_F1, NONE, WindowKey::Help},
                      WindowKeyCase{"F1NumLock", KEY_CODE_F1, KEY_MOD_NUM, WindowKey::Help},
                      WindowKeyCase{"F1CapsLock", KEY_CODE_F1, 0x2000, WindowKey::Help},
                      WindowKeyCase{"F5", KEY_CODE_F1 + 4, NONE, WindowKey::LookBack},
                      WindowKeyCase{"F6NumLock", KEY_CODE_F1 + 5, KEY_MOD_NUM, WindowKey::LookOn},
                      WindowKeyCase{"CtrlUp", KEY_CODE_UP, KEY_MOD_LCTRL, WindowKey::GainUp},
                      WindowKeyCase{"RightCtrlDown", KEY_CODE_DOWN, KEY_MOD_RCTRL, WindowKey::GainDown}),
    [](const ::testing::TestParamInfo<WindowKeyCase>& info) { return std::string(info.param.name); });

// What the window does with a gain key, from the key event to the gain in force.
TEST(GainKeyTest, CtrlUpRaisesTheGainAndCtrlDownLowersIt) {
    struct Case {
        const char* name;
        int keyCode;
        int modifiers;
        // One step up and one step down end a factor of two apart: 362 is 2 * 181.
        uint16_t gainAfter; // from unity
    };
    const Case cases[] = {
        {"CtrlUp", KEY_CODE_UP, KEY_MOD_LCTRL, 362},
        {"RightCtrlUp", KEY_CODE_UP, KEY_MOD_RCTRL, 362},
        {"CtrlDown", KEY_CODE_DOWN, KEY_MOD_LCTRL, 181},
        {"RightCtrlDown", KEY_CODE_DOWN, KEY_MOD_RCTRL, 181},
        {"Up", KEY_CODE_UP, NONE, GAIN_UNITY},
        {"ShiftCtrlUp", KEY_CODE_UP, KEY_MOD_LCTRL | KEY_MOD_LSHIFT, GAIN_UNITY},
        {"CtrlF12", KEY_CODE_F12, KEY_MOD_LCTRL, GAIN_UNITY},
    };
    for (const Case& c : cases) {
        // The gain outlives a case, so each one starts again from unity. Otherwise RightCtrlUp
        // would step up from the 362 that CtrlUp left behind.
        resetInputLevel();
        setFixedGain(GAIN_UNITY);
        const int step = gainStepOf(translateKeyDown(c.keyCode, c.modifiers).windowKey);
        // A step of 0 stands for a key that isn't a gain key. Up, Shift+Ctrl+Up and Ctrl+F12 must
        // all leave the gain at unity.
        if (step != 0) stepGain(step);
        EXPECT_EQ(currentGain(), c.gainAfter) << c.name;
    }
    // Keeps the last case's fixed gain from reaching tests that run later in the same process.
    resetInputLevel();
}

struct TextCase {
    const char* name;
    const char* text;
    int modifiers;
    std::vector<uint8_t> bytes;
};

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, GivesThePrintableAsciiBytes) {
    const TextCase& c = GetParam();
    uint8_t out[16] = {};
    // The room of 16 bytes is more than any case needs, so no result here is cut short;
    // StopsAtTheRoomGiven covers that.
    size_t count = translateText(c.text, c.modifiers, out, sizeof out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes);
}

// The cases keep both ends of printable ASCII, 0x20 and 0x7E, and drop 0x01 and 0x7F. A character
// of several UTF-8 bytes is dropped whole, so only the 0x61 between two of them is left. Text
// typed with left Alt is dropped because the key-down has already given its bytes (AltA above),
// while AltGr text is kept. Some literals are split because a hex escape would otherwise swallow a
// following a or b as another digit.
INSTANTIATE_TEST_SUITE_P(Text, TextTest,
                         ::testing::Values(TextCase{"LowerABC", "abc", NONE, {0x61, 0x62, 0x63}},
                                           TextCase{"UpperA", "A", KEY_MOD_LSHIFT, {0x41}},
                                           TextCase{"Space", " ", NONE, {0x20}},
                                           TextCase{"Tilde", "~", KEY_MOD_LSHIFT, {0x7E}},
                                           TextCase{"AltGrCharacter", "@", KEY_MOD_RALT, {0x40}},
                                           TextCase{"NonAsciiDropped",
                                                    "\xC3\xA9"
                                                    "a\xE2\x82\xAC",
                                                    NONE,
                                                    {0x61}},
                                           TextCase{"ControlAndDeleteDropped",
                                                    "\x01\x7F"
                                                    "b",
                                                    NONE,
                                                    {0x62}},
                                           TextCase{"AltLetterDropped", "a", KEY_MOD_LALT, {}},
                                           TextCase{"Empty", "", NONE, {}}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TextTest, StopsAtTheRoomGiven) {
    uint8_t out[2] = {};
    // The result counts the bytes written, not the characters offered. Both bytes of the buffer go
    // to characters, so no room is kept for a terminator and callers must go by the count.
    EXPECT_EQ(translateText("abcd", NONE, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 'b');
}

} // namespace
