// The headless key script: times, key names, raw bytes, order and errors.
#include "platform/cli/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies only the first byteCount bytes, so a one-byte key compares equal to a one-element vector
// whatever the rest of the key's array holds.
std::vector<uint8_t> bytesOf(const ScriptedKey& key) {
    return std::vector<uint8_t>(key.bytes, key.bytes + key.byteCount);
}

// Parses a script that is expected to be good. The checks are EXPECT because an ASSERT may only
// stand in a function returning void, so after a failure the keys still come back and callers must
// check the size before they index.
std::vector<ScriptedKey> parseOk(const std::string& script) {
    std::vector<ScriptedKey> keys;
    std::string error;
    EXPECT_TRUE(parseKeyScript(script, keys, error)) << script << ": " << error;
    EXPECT_EQ(error, "");
    return keys;
}

// One key name and the exact bytes it must give: one byte for a plain character, or a zero
// followed by a second byte for a function or cursor key.
struct NamedKeyCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Each name goes through both entry points: directly through keyBytesForName, then as the key of a
// one-item script. A name that the lookup knows but the script parser splits wrongly, such as ","
// or "=", fails only in the second half.
TEST(KeyScriptTest, EveryNamedKeyGivesItsDosBytes) {
    const NamedKeyCase cases[] = {
        {"esc", {0x1B}},
        {"enter", {0x0D}},
        {"space", {0x20}},
        {"tab", {0x09}},
        {"backspace", {0x08}},
        {"f1", {0, 0x3B}},
        {"f2", {0, 0x3C}},
        {"f3", {0, 0x3D}},
        {"f4", {0, 0x3E}},
        {"f5", {0, 0x3F}},
        {"f6", {0, 0x40}},
        {"f7", {0, 0x41}},
        {"f8", {0, 0x42}},
        {"f9", {0, 0x43}},
        {"f10", {0, 0x44}},
        {"f11", {0, 0x85}},
        {"f12", {0, 0x86}},
        {"up", {0, 0x48}},
        {"down", {0, 0x50}},
        {"left", {0, 0x4B}},
        {"right", {0, 0x4D}},
        {"home", {0, 0x47}},
        {"end", {0, 0x4F}},
        {"pgup", {0, 0x49}},
        {"pgdn", {0, 0x51}},
        {"ins", {0, 0x52}},
        {"del", {0, 0x53}},
        // Names ignore case; single characters do not.
        {"ESC", {0x1B}},
        {"PgDn", {0, 0x51}},
        {"F12", {0, 0x86}},
        {"a", {0x61}},
        {"A", {0x41}},
        {"b", {0x62}},
        {"c", {0x63}},
        {"~", {0x7E}},
        {" ", {0x20}},
        {"#", {0x23}},
        {"=", {0x3D}},
        {",", {0x2C}},
    };
    for (const NamedKeyCase& c : cases) {
        // The filler 0xEE is in no expected value, so a count of 2 reported after only one byte
        // was written shows up as a mismatch.
        uint8_t bytes[2] = {0xEE, 0xEE};
        uint8_t count = 0;
        ASSERT_TRUE(keyBytesForName(c.name, bytes, count)) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), c.bytes) << c.name;

        // The time "0" is the shortest valid one. For the name "=" this builds "0==", where the
        // first '=' ends the time and the second is the key.
        const std::vector<ScriptedKey> keys = parseOk(std::string("0=") + c.name);
        ASSERT_EQ(keys.size(), 1u) << c.name;
        EXPECT_EQ(bytesOf(keys[0]), c.bytes) << c.name;
    }
}

// Names must match whole: "escape" and "upp" begin with known names and still fail, and f0 and f13
// lie just outside f1 to f12. A single character counts only from space (0x20) to '~' (0x7E),
// which leaves out the tab, 0x7F and 0xE9.
TEST(KeyScriptTest, UnknownNamesAndUnprintableCharactersAreNotKeys) {
    for (const char* name : {"", "f0", "f13", "escape", "upp", "\x7f", "\t", "\xe9"}) {
        uint8_t bytes[2];
        uint8_t count = 0;
        EXPECT_FALSE(keyBytesForName(name, bytes, count)) << name;
    }
}

// A time is kept as an integer and a count of decimals, meaning mantissa / 10^decimals, so no
// floating-point rounding enters: 2.25 is 225 with 2 decimals.
struct TimeCase {
    const char* script;
    uint64_t mantissa;
    uint32_t decimals;
};

// Leading zeros vanish but trailing ones stay: 007.010 has the digits 007010, so the mantissa is
// 7010 with 3 decimals. The two UINT64_MAX cases are the largest mantissa that fits, once without
// a point and once with the full 9 decimals; BadItemsAreNamedInTheError holds the same two raised
// by one in the last digit, which are refused.
TEST(KeyScriptTest, TimesAreExactDecimals) {
    const TimeCase cases[] = {
        {"0=a", 0, 0},
        {"0.5=a", 5, 1},
        {"2.25=a", 225, 2},
        {"007.010=a", 7010, 3},
        {"1.000000001=a", 1000000001, 9},
        {"18446744073709551615=a", UINT64_MAX, 0},
        {"18446744073.709551615=a", UINT64_MAX, 9},
    };
    for (const TimeCase& c : cases) {
        const std::vector<ScriptedKey> keys = parseOk(c.script);
        ASSERT_EQ(keys.size(), 1u) << c.script;
        EXPECT_EQ(keys[0].mantissa, c.mantissa) << c.script;
        EXPECT_EQ(keys[0].decimals, c.decimals) << c.script;
    }
}

// A '#' followed by a number gives exactly one byte, so #0 is a lone zero, unlike the zero that
// leads the two-byte keys. The hex prefix and its digits may be in either case.
TEST(KeyScriptTest, RawBytesInDecimalAndHex) {
    const std::vector<ScriptedKey> keys = parseOk("0=#0,0=#255,0=#0x1b,0=#0XfF,0=#007");
    ASSERT_EQ(keys.size(), 5u);
    const uint8_t expected[] = {0, 255, 0x1B, 0xFF, 7};
    // The size check above also keeps expected[i] inside its five elements.
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(bytesOf(keys[i]), std::vector<uint8_t>{expected[i]}) << i;
    }
}

// The character right after the first '=' belongs to the key even when it is a comma, and only a
// later comma ends the item. So "1=,,2==,3=a" splits into "1=,", "2==" and "3=a", and "1=," at the
// end of a script is one item with no empty one behind it.
TEST(KeyScriptTest, CommaAndEqualsAreKeysToo) {
    const std::vector<ScriptedKey> keys = parseOk("1=,,2==,3=a");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(bytesOf(keys[0]), std::vector<uint8_t>{','});
    EXPECT_EQ(bytesOf(keys[1]), std::vector<uint8_t>{'='});
    EXPECT_EQ(bytesOf(keys[2]), std::vector<uint8_t>{'a'});
    EXPECT_EQ(parseOk("1=,").size(), 1u);
}

TEST(KeyScriptTest, KeysAreSortedByTimeKeepingTheOrderGivenAtOneTime) {
    // 1.50 and 1.5 are the same time written two ways.
    const std::vector<ScriptedKey> keys = parseOk("2=a,1.50=b,0.5=c,1.5=d,1=up,1=e");
    ASSERT_EQ(keys.size(), 6u);
    // Times are compared by value, not by mantissa: 1.50 is 150 with 2 decimals and 1.5 is 15 with
    // 1, yet they tie, so b stays before d as written. Sorting on bare mantissas would put a (2)
    // ahead of c (5).
    const std::vector<std::vector<uint8_t>> expected = {
        {'c'}, {0, 0x48}, {'e'}, {'b'}, {'d'}, {'a'},
    };
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(bytesOf(keys[i]), expected[i]) << i;
}

TEST(KeyScriptTest, EmptyScriptHasNoKeys) {
    // Both outputs start out dirty, so the test passes only if the parser clears them itself.
    std::vector<ScriptedKey> keys(3);
    std::string error = "stale";
    EXPECT_TRUE(parseKeyScript("", keys, error));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(error, "");
}

struct RejectCase {
    const char* script;
    const char* error;
};

// Items are counted from 1, and an empty one counts too, so "1=a,,2=b" fails at item 2. The full
// text is compared, including the escapes: a tab is shown as \x09 and a quote gets a backslash.
TEST(KeyScriptTest, BadItemsAreNamedInTheError) {
    const RejectCase cases[] = {
        {"0.5=c,1=up,2=foo", "bad key script item 3 \"2=foo\": unknown key name \"foo\""},
        {"1=a,", "bad key script item 2 \"\": empty item"},
        {",1=a", "bad key script item 1 \"\": empty item"},
        {"1=a,,2=b", "bad key script item 2 \"\": empty item"},
        {"1", "bad key script item 1 \"1\": missing '=' between time and key"},
        {"up,1=a", "bad key script item 1 \"up\": missing '=' between time and key"},
        {"1=", "bad key script item 1 \"1=\": missing key after '='"},
        {"=a", "bad key script item 1 \"=a\": missing time"},
        {"1=a=b", "bad key script item 1 \"1=a=b\": unknown key name \"a=b\""},
        {"1=,2=a", "bad key script item 1 \"1=,2=a\": unknown key name \",2=a\""},
        {"-1=a", "bad key script item 1 \"-1=a\": bad time \"-1\" "
                 "(seconds: digits, optionally '.' and more digits)"},
        {"+1=a", "bad key script item 1 \"+1=a\": bad time \"+1\" "
                 "(seconds: digits, optionally '.' and more digits)"},
        {"1e3=a", "bad key script item 1 \"1e3=a\": bad time \"1e3\" "
                  "(seconds: digits, optionally '.' and more digits)"},
        {".5=a", "bad key script item 1 \".5=a\": bad time \".5\" "
                 "(seconds: digits, optionally '.' and more digits)"},
        {"1.=a", "bad key script item 1 \"1.=a\": bad time \"1.\" "
                 "(seconds: digits, optionally '.' and more digits)"},
        {"1.2.3=a", "bad key script item 1 \"1.2.3=a\": bad time \"1.2.3\" "
                    "(seconds: digits, optionally '.' and more digits)"},
        {" 1=a", "bad key script item 1 \" 1=a\": bad time \" 1\" "
                 "(seconds: digits, optionally '.' and more digits)"},
        {"0.1234567891=a", "bad key script item 1 \"0.1234567891=a\": time \"0.1234567891\" has more than 9 decimals"},
        {"18446744073709551616=a", "bad key script item 1 \"18446744073709551616=a\": "
                                   "time \"18446744073709551616\" is too large"},
        {"18446744073.709551616=a", "bad key script item 1 \"18446744073.709551616=a\": "
                                    "time \"18446744073.709551616\" is too large"},
        {"1=#256", "bad key script item 1 \"1=#256\": raw byte \"#256\" is above 255"},
        {"1=#0x100", "bad key script item 1 \"1=#0x100\": raw byte \"#0x100\" is above 255"},
        {"1=#0x", "bad key script item 1 \"1=#0x\": bad raw byte \"#0x\" (#0..#255 or #0x00..#0xff)"},
        {"1=#-1", "bad key script item 1 \"1=#-1\": bad raw byte \"#-1\" (#0..#255 or #0x00..#0xff)"},
        {"1=#1a", "bad key script item 1 \"1=#1a\": bad raw byte \"#1a\" (#0..#255 or #0x00..#0xff)"},
        {"1=\t", "bad key script item 1 \"1=\\x09\": key \"\\x09\" is not a printable character "
                 "(use #N)"},
        {"1=\"x\"", "bad key script item 1 \"1=\\\"x\\\"\": unknown key name \"\\\"x\\\"\""},
    };
    for (const RejectCase& c : cases) {
        std::vector<ScriptedKey> keys;
        std::string error;
        EXPECT_FALSE(parseKeyScript(c.script, keys, error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
        // A script is taken whole or not at all: in "0.5=c,1=up,2=foo" the first two items are
        // good, and still no key may be handed back.
        EXPECT_TRUE(keys.empty()) << c.script;
    }
}

// The key is 500 letters plus a line break, so staying below 200 characters means the quoted parts
// must be shortened, and the line break must not appear raw.
TEST(KeyScriptTest, ErrorsStayOneShortLineWhateverTheScriptHolds) {
    std::string script = "1=a,2=";
    script += std::string(500, 'x');
    script += "\n\r";
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_FALSE(parseKeyScript(script, keys, error));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.find('\r'), std::string::npos);
    EXPECT_LT(error.size(), 200u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // error begins with that text.
    EXPECT_EQ(error.rfind("bad key script item 2 ", 0), 0u) << error;

    // A NUL inside the script is a byte like any other, not its end.
    ASSERT_FALSE(parseKeyScript(std::string("1=a,2=\0", 7), keys, error));
    EXPECT_EQ(error, "bad key script item 2 \"2=\\x00\": key \"\\x00\" is not a printable "
                     "character (use #N)");
}

} // namespace
