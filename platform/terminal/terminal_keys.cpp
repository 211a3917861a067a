// Keys from a terminal's bytes (terminal_keys.h).
#include "platform/terminal/terminal_keys.h"

#include "platform/keys/key_map.h"

namespace {

constexpr uint8_t ESC = 0x1B;
// A sequence longer than this is nothing a key sends: dropped.
constexpr size_t LONGEST_SEQUENCE = 32;

TerminalKey key(int code, int modifiers = 0) { return {TerminalKey::Kind::Key, code, modifiers, 0}; }
TerminalKey ignored() { return {TerminalKey::Kind::Ignored, 0, 0, 0}; }

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
int modifiersOf(int parameter) {
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    int modifiers = 0;
    if ((bits & 1) != 0) modifiers |= KEY_MOD_LSHIFT;
    if ((bits & 2) != 0) modifiers |= KEY_MOD_LALT;
    if ((bits & 4) != 0) modifiers |= KEY_MOD_LCTRL;
    return modifiers;
}

// The key a final letter of CSI or SS3 names; 0 for none.
int letterKey(uint8_t final) {
    switch (final) {
    case 'A': return KEY_CODE_UP;
    case 'B': return KEY_CODE_DOWN;
    case 'C': return KEY_CODE_RIGHT;
    case 'D': return KEY_CODE_LEFT;
    case 'H': return KEY_CODE_HOME;
    case 'F': return KEY_CODE_END;
    case 'P': return KEY_CODE_F1;
    case 'Q': return KEY_CODE_F1 + 1;
    case 'R': return KEY_CODE_F1 + 2;
    case 'S': return KEY_CODE_F1 + 3;
    case 'M': return KEY_CODE_KP_ENTER;
    default: return 0;
    }
}

// The key of CSI N ~; 0 for none.
int tildeKey(int number) {
    switch (number) {
    case 1:
    case 7: return KEY_CODE_HOME;
    case 2: return KEY_CODE_INSERT;
    case 3: return KEY_CODE_DELETE;
    case 4:
    case 8: return KEY_CODE_END;
    case 5: return KEY_CODE_PAGE_UP;
    case 6: return KEY_CODE_PAGE_DOWN;
    default: break;
    }
    if (number >= 11 && number <= 15) return KEY_CODE_F1 + (number - 11);     // F1-F5
    if (number >= 17 && number <= 21) return KEY_CODE_F1 + 5 + (number - 17); // F6-F10
    if (number == 23 || number == 24) return KEY_CODE_F11 + (number - 23);
    return 0;
}

// CSI: parameters (digits and ';'), then a final byte. `bytes` starts after "ESC [".
size_t decodeCsi(const uint8_t* bytes, size_t count, TerminalKey& out) {
    // The Linux console's F1-F5: ESC [ [ A ... E.
    if (count >= 1 && bytes[0] == '[') {
        if (count < 2) return 0;
        out = bytes[1] >= 'A' && bytes[1] <= 'E' ? key(KEY_CODE_F1 + (bytes[1] - 'A')) : ignored();
        return 2;
    }
    int parameters[4] = {0, 0, 0, 0};
    int given = 0;
    for (size_t i = 0; i < count && i < LONGEST_SEQUENCE; ++i) {
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') {
            if (given < 4 && parameters[given] < 10000) parameters[given] = parameters[given] * 10 + (c - '0');
            continue;
        }
        if (c == ';') {
            ++given;
            continue;
        }
        // rxvt's modified keys end in '$' (Shift), '^' (Ctrl) or '@' (both) in place of '~'.
        const bool rxvtFinal = (c == '$' || c == '^' || c == '@') && i > 0;
        if (!rxvtFinal && (c < 0x40 || c > 0x7E)) continue; // private markers and intermediates
        // A letter with one parameter of 2 or more: the modifier alone, as older xterms send it.
        const int modifierParameter = given == 0 && c != '~' && !rxvtFinal ? parameters[0] : parameters[1];
        int modifiers = modifiersOf(modifierParameter);
        int code = 0;
        if (c == '~' || rxvtFinal) {
            code = tildeKey(parameters[0]);
            if (c == '$' || c == '@') modifiers |= KEY_MOD_LSHIFT;
            if (c == '^' || c == '@') modifiers |= KEY_MOD_LCTRL;
        } else if (c == 'Z') {
            out = key(KEY_CODE_TAB, KEY_MOD_LSHIFT);
            return i + 1;
        } else if (c >= 'a' && c <= 'd') {
            code = letterKey(static_cast<uint8_t>(c - 'a' + 'A')); // rxvt's Shift with an arrow
            modifiers = KEY_MOD_LSHIFT;
        } else {
            code = letterKey(c);
        }
        out = code != 0 ? key(code, modifiers) : ignored();
        return i + 1;
    }
    if (count >= LONGEST_SEQUENCE) {
        out = ignored();
        return count;
    }
    return 0;
}

// A byte on its own: a character, a control key, Ctrl with a letter.
TerminalKey plainByte(uint8_t c) {
    switch (c) {
    case '\r':
    case '\n': return key(KEY_CODE_RETURN);
    case '\t': return key(KEY_CODE_TAB);
    case 0x7F:
    case 0x08: return key(KEY_CODE_BACKSPACE);
    case ESC: return key(KEY_CODE_ESCAPE);
    default: break;
    }
    if (c >= 1 && c <= 26) return key('a' + (c - 1), KEY_MOD_LCTRL);
    if (c >= 0x20 && c < 0x7F) return {TerminalKey::Kind::Text, 0, 0, c};
    return ignored();
}

// The length of the UTF-8 character that `lead` begins.
size_t utf8Length(uint8_t lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

size_t decodeTerminalKey(const uint8_t* bytes, size_t count, bool noMore, TerminalKey& out) {
    if (count == 0) return 0;
    const uint8_t first = bytes[0];
    if (first >= 0x80) {
        // A character outside ASCII: no key of ours, skipped whole.
        size_t length = utf8Length(first);
        if (length > count) {
            if (!noMore) return 0;
            length = count;
        }
        out = ignored();
        return length;
    }
    if (first != ESC) {
        out = plainByte(first);
        return 1;
    }
    if (count == 1) {
        if (!noMore) return 0;
        out = key(KEY_CODE_ESCAPE);
        return 1;
    }
    const uint8_t second = bytes[1];
    size_t taken = 0;
    if (second == '[') {
        taken = decodeCsi(bytes + 2, count - 2, out);
    } else if (second == 'O') {
        // SS3: a letter, after a modifier digit in older xterms; rxvt's Ctrl with an arrow in lower case.
        size_t at = 2;
        int modifier = 0;
        if (at < count && bytes[at] >= '2' && bytes[at] <= '9') modifier = bytes[at++] - '0';
        if (at < count) {
            const uint8_t c = bytes[at];
            if (modifier == 0 && c >= 'a' && c <= 'd') {
                out = key(letterKey(static_cast<uint8_t>(c - 'a' + 'A')), KEY_MOD_LCTRL);
            } else {
                const int code = letterKey(c);
                out = code != 0 ? key(code, modifiersOf(modifier)) : ignored();
            }
            return at + 1;
        }
    } else if (second == ESC) {
        out = key(KEY_CODE_ESCAPE);
        return 1;
    } else {
        // Alt with a key: Esc before it.
        out = plainByte(second);
        if (out.kind == TerminalKey::Kind::Text) {
            const uint8_t c = second;
            const bool upper = c >= 'A' && c <= 'Z';
            out = key(upper ? c - 'A' + 'a' : c, KEY_MOD_LALT | (upper ? KEY_MOD_LSHIFT : 0));
        } else if (out.kind == TerminalKey::Kind::Key) {
            out.modifiers |= KEY_MOD_LALT;
        }
        return 2;
    }
    if (taken != 0) return taken + 2;
    if (!noMore) return 0;
    out = key(KEY_CODE_ESCAPE);
    return 1;
}
