// Outside text in a message, escaped so that it cannot break the line.
#include "platform/text/quoted_text.h"

#include <cstdint>

std::string quoted(const std::string& text, size_t maxShown) {
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < maxShown; ++i) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u >= 0x20 && u <= 0x7E) {
            out += static_cast<char>(u);
        } else {
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 0x0F];
        }
    }
    if (text.size() > maxShown) out += "...";
    out += '"';
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i` that is not a control
// character (C1: U+0080..U+009F) nor one of writing direction, or 0.
size_t printableSequence(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x20 && lead <= 0x7E) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates, beyond Unicode, C1 controls.
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code <= 0x9F) return 0;
    // The marks and overrides of writing direction: a terminal or a title
    // bar shows the text after them in another order than it is written.
    if (code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069))
        return 0;
    return length;
}

} // namespace

std::string shownName(const std::string& name) {
    for (size_t i = 0; i < name.size();) {
        const size_t length = printableSequence(name, i);
        if (length == 0) return quoted(name, 300);
        i += length;
    }
    return name;
}

size_t cutOnCharacter(const char* text, size_t length, size_t most) {
    if (length <= most) return length;
    auto continues = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // A character takes at most four bytes: its lead and three that continue it.
    size_t cut = most;
    for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
    return continues(cut) ? most : cut;
}

std::string plainLine(const std::string& text, size_t maxChars, bool ascii) {
    std::string out;
    size_t chars = 0;
    size_t lastFits = 0; // the length of `out` with at most maxChars - 3 characters
    bool space = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = printableSequence(text, i);
        const bool blank = length == 0 || text[i] == ' ';
        const size_t taken = length == 0 ? 1 : length;
        if (blank) {
            space = !out.empty();
            i += taken;
            continue;
        }
        const size_t added = space ? 2 : 1;
        if (chars + added > maxChars) {
            // Cut: as many whole characters as leave room for "...".
            if (maxChars < 3) return std::string(maxChars, '.');
            out.erase(lastFits);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return out + "...";
        }
        if (space) out += ' ';
        space = false;
        if (ascii && length > 1) {
            out += '?';
        } else {
            out.append(text, i, length);
        }
        chars += added;
        if (chars + 3 <= maxChars) lastFits = out.size();
        i += taken;
    }
    return out;
}
