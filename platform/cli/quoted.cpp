// Outside text in a message, escaped so that it cannot break the line.
#include "platform/cli/quoted.h"

// maxShown counts bytes of the input, not of the escaped result, so the output can be longer. A
// newline becomes \x0a, and bytes of UTF-8 letters are escaped one by one.
std::string quoted(const std::string& text, size_t maxShown) {
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < maxShown; ++i) {
        // Where char is signed, a byte above 0x7F would be negative and index outside HEX.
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
