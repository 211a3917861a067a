// Outside text as one line of plain text: what a player's track or a file's
// tags become before a title bar or the display shows them.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/quoted_text.h"

namespace {

// Each control character or run of bad bytes counts as a space, runs of spaces shrink to one, and
// both ends are trimmed. A cut line ends in dots that count towards maxChars: "abc defghijk" at 8
// keeps five characters plus three dots, while "abcd efghijk" also loses the space before the dots
// and ends up with 7.
TEST(PlainLine, ControlsBadBytesAndLengthsBecomeOneSafeLine) {
    struct Case {
        std::string text;
        size_t maxChars;
        bool ascii;
        std::string expected;
    };
    const Case cases[] = {
        {"Artist - Title", 80, false, "Artist - Title"},
        {"Caf\xC3\xA9 del Mar", 80, false, "Caf\xC3\xA9 del Mar"},
        {"Caf\xC3\xA9 del Mar", 80, true, "Caf? del Mar"},
        {"a\nb\tc\x1B[2Jd", 80, false, "a b c [2Jd"},
        {"  many   spaces \r\n", 80, false, "many spaces"},
        {"bad \xFF\xFE bytes \xC3", 80, false, "bad bytes"},
        {"overlong \xC0\xAF and surrogate \xED\xA0\x80", 80, false, "overlong and surrogate"},
        {"C1 \xC2\x9B"
         "31m",
         80, false, "C1 31m"},
        {"right \xE2\x80\xAEtxt.exe", 80, false, "right txt.exe"},
        {"abcdefghij", 10, false, "abcdefghij"},
        {"abcdefghijk", 10, false, "abcdefg..."},
        {"abc defghijk", 8, false, "abc d..."},
        {"abcd efghijk", 8, false, "abcd..."},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, false, "\xC3\xA9..."},
        {"abcdef", 2, false, ".."},
        {"", 80, false, ""},
        {"\x01\x02", 80, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainLine(c.text, c.maxChars, c.ascii), c.expected) << quoted(c.text);
    }
}

TEST(PlainLine, AnyBytesGiveValidPrintableUtf8WithinTheLength) {
    std::string text;
    // 7919 is odd, so the low byte runs through all 256 values before repeating, 16 rounds in 4096
    // steps.
    for (int i = 0; i < 4096; ++i) text += static_cast<char>((i * 7919 + 13) & 0xFF);
    const std::string line = plainLine(text, 100);
    EXPECT_EQ(shownName(line), line) << quoted(line, 400);
    size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters, the unit of maxChars.
    for (char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(chars, 100u);
    const std::string ascii = plainLine(text, 100, true);
    for (char c : ascii) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << quoted(ascii, 400);
}

} // namespace
