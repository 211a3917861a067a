// Keys as a terminal in raw mode sends them: bytes and escape sequences
// into the window's key codes and modifiers (platform/keys/key_map.h), so
// one table turns both into DOS key bytes.
//
// The sequences of xterm and its kin (CSI and SS3, with the modifier
// parameter "1;5" and the like, or older xterms' lone "5"), rxvt's and the
// Linux console's function keys and rxvt's modified arrows and keys, Alt as
// an Esc before the key. A lone Esc is the Esc key only once no
// more bytes came for a short while (ESC_WAIT_MS): it begins every sequence.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int ESC_WAIT_MS = 40;

struct TerminalKey {
    enum class Kind : uint8_t {
        Key,     // keyCode and modifiers for translateKeyDown
        Text,    // a printable ASCII character, `text`
        Ignored, // a sequence or character that is no key of ours
    };
    Kind kind;
    int keyCode;
    int modifiers;
    uint8_t text;
};

// Decodes the first key of `bytes`. Returns how many bytes it took, or 0
// when they may be the start of a longer sequence and more could still come;
// with `noMore` (the wait is over) an unfinished sequence is its Esc alone.
size_t decodeTerminalKey(const uint8_t* bytes, size_t count, bool noMore, TerminalKey& key);
