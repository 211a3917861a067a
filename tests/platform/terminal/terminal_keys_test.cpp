// Keys from a terminal's bytes, and on through the window's key table.
#include "platform/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys/key_map.h"

namespace {

// What the bytes give, key by key: DOS bytes as "0,72", window keys by
// name, text as the character, "-" for nothing.
std::vector<std::string> keysOf(const std::string& bytes, bool noMore = true) {
    std::vector<std::string> keys;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        TerminalKey key = {};
        const size_t used = decodeTerminalKey(at, left, noMore, key);
        if (used == 0) {
            keys.push_back("(more)");
            break;
        }
        at += used;
        left -= used;
        if (key.kind == TerminalKey::Kind::Ignored) {
            keys.push_back("-");
        } else if (key.kind == TerminalKey::Kind::Text) {
            keys.push_back(std::string(1, static_cast<char>(key.text)));
        } else {
            const DosKey dos = translateKeyDown(key.keyCode, key.modifiers);
            switch (dos.windowKey) {
            case WindowKey::Help: keys.push_back("help"); continue;
            case WindowKey::GainUp: keys.push_back("gain+"); continue;
            case WindowKey::GainDown: keys.push_back("gain-"); continue;
            case WindowKey::ToggleFullscreen: keys.push_back("full"); continue;
            case WindowKey::Screenshot: keys.push_back("shot"); continue;
            case WindowKey::LookBack: keys.push_back("look-"); continue;
            case WindowKey::LookOn: keys.push_back("look+"); continue;
            case WindowKey::None: break;
            }
            std::string text;
            for (int i = 0; i < dos.count; ++i) text += (i ? "," : "") + std::to_string(dos.bytes[i]);
            keys.push_back(text.empty() ? "-" : text);
        }
    }
    return keys;
}

using Keys = std::vector<std::string>;

TEST(TerminalKeys, SequencesOfTheCommonTerminals) {
    struct Case {
        const char* bytes;
        Keys keys;
    };
    const Case cases[] = {
        {"abc", {"a", "b", "c"}},
        // Arrows, normal and application mode; Ctrl+Up and Ctrl+Down the gain.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {"0,72", "0,80", "0,77", "0,75"}},
        {"\x1bOA\x1bOD", {"0,72", "0,75"}},
        {"\x1b[1;5A\x1b[1;5B", {"gain+", "gain-"}},
        // ... as rxvt, older xterms (SS3 or CSI with the modifier alone) send them; rxvt's Shift+arrows.
        {"\x1bOa\x1bOb\x1bO5A\x1b[5B", {"gain+", "gain-", "gain+", "gain-"}},
        {"\x1b[a\x1b[1;2A", {"0,72", "0,72"}},
        // F1 (the help card) to F3 as xterm, rxvt and the Linux console send them.
        {"\x1bOP\x1bOQ\x1bOR", {"help", "0,60", "0,61"}},
        {"\x1b[11~\x1b[12~\x1b[13~", {"help", "0,60", "0,61"}},
        {"\x1b[[A\x1b[[B\x1b[[C", {"help", "0,60", "0,61"}},
        // F5 and F6 (the look) as xterm, rxvt, tmux and the Linux console send them; with Shift or Ctrl
        // (xterm's and rxvt's forms) they are the program's keys, not the look.
        {"\x1b[15~\x1b[17~\x1b[[E", {"look-", "look+", "look-"}},
        {"\x1b[1;2Q\x1b[15;2~\x1b[15^\x1b[7$", {"0,85", "0,88", "0,98", "0,71"}},
        {"\x1b[5~\x1b[6~\x1b[H\x1b[4~\x1b[3~", {"0,73", "0,81", "0,71", "0,79", "0,83"}},
        {"\x1b[24~", {"shot"}},
        // Enter, Tab, Backspace, Shift+Tab, Ctrl and Alt with letters.
        {"\r\t\x7f\x1b[Z", {"13", "9", "8", "0,15"}},
        {"\x01\x1b"
         "a\x1b"
         "1",
         {"1", "0,30", "0,120"}},
        // Esc alone once nothing more comes; Esc Esc is two.
        {"\x1b", {"27"}},
        {"\x1b\x1b", {"27", "27"}},
        // Nothing of ours: focus reports, pasted-text marks, UTF-8 characters, dropped whole.
        {"\x1b[I\x1b[200~x\xc3\xa9y", {"-", "-", "x", "-", "y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

// While more bytes may come, an Esc or an unfinished sequence waits for them.
TEST(TerminalKeys, AnUnfinishedSequenceWaitsUntilTheWaitIsOver) {
    const char* starts[] = {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2\x96"};
    for (const char* bytes : starts) {
        EXPECT_EQ(keysOf(bytes, false), Keys{"(more)"}) << testing::PrintToString(bytes);
    }
    EXPECT_EQ(keysOf("\x1b[1;5", true).front(), "27");
    EXPECT_EQ(keysOf("a\x1b[", false), (Keys{"a", "(more)"}));
}

} // namespace
