// The keys' list against what the keys do: each program key reaches the
// program as key bytes, each window key is the window's, every window key
// and every display mode is in the list, and the help lines are laid out.
#include "platform/keys/key_help.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "modes/display_modes.h"
#include "platform/keys/key_map.h"

namespace {

// A key as the list names it, as the window's key-down gives it.
struct TypedKey {
    const char* name;
    int keyCode;
    int modifiers;
};

const TypedKey TYPED_KEYS[] = {
    {"Esc", KEY_CODE_ESCAPE, 0},
    {"Up", KEY_CODE_UP, 0},
    {"Down", KEY_CODE_DOWN, 0},
    {"Ctrl+Up", KEY_CODE_UP, KEY_MOD_LCTRL},
    {"Ctrl+Down", KEY_CODE_DOWN, KEY_MOD_LCTRL},
    {"Alt+Enter", KEY_CODE_RETURN, KEY_MOD_LALT},
    {"F1", KEY_CODE_F1, 0},
    {"F2", KEY_CODE_F1 + 1, 0},
    {"F3", KEY_CODE_F1 + 2, 0},
    {"F11", KEY_CODE_F11, 0},
    {"F5", KEY_CODE_F1 + 4, 0},
    {"F6", KEY_CODE_F1 + 5, 0},
    {"F12", KEY_CODE_F12, 0},
};

std::vector<std::string> keysOf(const KeyHelp& row) {
    std::vector<std::string> keys;
    std::string rest = row.keys;
    for (size_t comma; (comma = rest.find(", ")) != std::string::npos; rest.erase(0, comma + 2)) {
        keys.push_back(rest.substr(0, comma));
    }
    keys.push_back(rest);
    return keys;
}

// What the live window makes of a key the list names: bytes for the program, or a window key.
DosKey typed(const std::string& name) {
    if (name.size() == 1) {
        uint8_t byte = 0;
        const DosKey down = translateKeyDown(name[0], 0);
        if (down.count != 0 || down.windowKey != WindowKey::None) return down;
        const char text[2] = {name[0], '\0'};
        return translateText(text, 0, &byte, 1) == 1 ? DosKey{{byte, 0}, 1, WindowKey::None} : down;
    }
    for (const TypedKey& key : TYPED_KEYS) {
        if (name == key.name) return translateKeyDown(key.keyCode, key.modifiers);
    }
    ADD_FAILURE() << "the test does not know the key " << name;
    return DosKey{{0, 0}, 0, WindowKey::None};
}

TEST(KeyHelpTest, EachKeyIsItsOwnersAndEveryWindowKeyIsListed) {
    std::set<WindowKey> listed;
    std::set<std::string> seen;
    for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
        const KeyHelp& row = KEY_HELP[i];
        ASSERT_NE(row.summary, nullptr);
        ASSERT_NE(row.description, nullptr);
        for (const std::string& name : keysOf(row)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(seen.insert(name).second) << "listed twice";
            const DosKey key = typed(name);
            if (row.owner == KeyOwner::Program) {
                EXPECT_EQ(key.windowKey, WindowKey::None);
                EXPECT_NE(key.count, 0);
            } else {
                EXPECT_NE(key.windowKey, WindowKey::None);
                listed.insert(key.windowKey);
            }
        }
    }
    for (WindowKey key : {WindowKey::ToggleFullscreen, WindowKey::Screenshot, WindowKey::Help, WindowKey::GainUp,
                          WindowKey::GainDown, WindowKey::LookBack, WindowKey::LookOn}) {
        EXPECT_EQ(listed.count(key), 1u) << "a window key is missing from the list: " << static_cast<int>(key);
    }
}

TEST(KeyHelpTest, EachDisplayModeHasItsKeysRowNamingIt) {
    for (const DisplayModeRow& mode : DISPLAY_MODES) {
        SCOPED_TRACE(mode.name);
        const KeyHelp* found = nullptr;
        for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
            if (KEY_HELP[i].keys == std::string(1, static_cast<char>(mode.key))) found = &KEY_HELP[i];
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::string(found->summary).rfind(std::string(mode.name) + " mode", 0), 0u) << found->summary;
        EXPECT_EQ(found->owner, KeyOwner::Program);
    }
}

TEST(KeyHelpTest, LinesPadTheKeysToTheColumn) {
    const std::string lines = keyHelpLines(2, 22);
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
              std::string("  a                     ") + KEY_HELP[0].summary + "\n");
    // Keys as wide as the column still get a space before their summary.
    const int width = keyHelpKeysWidth();
    const std::string tight = keyHelpLines(0, width - 1);
    size_t lineCount = 0;
    for (size_t start = 0, end; (end = tight.find('\n', start)) != std::string::npos; start = end + 1) {
        const KeyHelp& row = KEY_HELP[lineCount++];
        const std::string line = tight.substr(start, end - start);
        EXPECT_EQ(line.rfind(std::string(row.keys) + " ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(row.summary)), row.summary);
    }
    EXPECT_EQ(lineCount, KEY_HELP_COUNT);
}

} // namespace
