// The keys as the user reads about them: one row per key or pair of keys,
// the one list that --help and the F1 card are made from and that the manual
// page, the README and the web page's text are checked against.
#pragma once
#include <cstddef>
#include <string>

// Whose key it is: the program's (it reaches the program as DOS key bytes) or
// the window's (the live window handles it itself; a headless key script
// gives every key to the program).
enum class KeyOwner { Program, Window };

struct KeyHelp {
    const char* keys;        // as typed, pairs joined by ", ": "F11, Alt+Enter"
    const char* summary;     // a few words for --help and the F1 card
    const char* description; // a sentence for the manual page and the README
    KeyOwner owner;
};

extern const KeyHelp KEY_HELP[];
extern const size_t KEY_HELP_COUNT;

// The longest `keys` of the list.
int keyHelpKeysWidth();

// The rows as lines of text: `indent` spaces, the keys padded to `column`
// characters (at least one space after them), the summary, a line feed.
std::string keyHelpLines(int indent, int column);
