// The headless key script: "TIME=KEY" items, separated by commas.
//
// TIME is seconds as a plain decimal: digits, optionally a '.' and up to nine
// more digits; no sign, no exponent. KEY is one printable character, a key
// name (case-insensitive), or "#N" for a raw byte (decimal, or hex as #0x..).
//
// ',' and '=' are keys too: a KEY always takes at least one character, so the
// comma that ends an item is the first one after the KEY's first character.
// "1=,,2==" is the key ',' at 1 s and the key '=' at 2 s; "1=a=b" is an
// unknown key name.
//
// Items may be given in any order of time: the result is sorted by time,
// keeping the order given among keys of the same time, because that is the
// order in which they reach the key buffer.
#include "platform/cli/key_script.h"

#include "platform/text/quoted_text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace {

constexpr uint32_t MAX_DECIMALS = 9;
constexpr uint64_t NANOS_PER_SECOND = 1000000000ULL;

struct NamedKey {
    const char* name;
    uint8_t bytes[2];
    uint8_t count;
};

// Keys with a character give its byte; the others 0 and then the PC scan code.
const NamedKey NAMED_KEYS[] = {
    {"esc", {0x1B, 0}, 1},       {"enter", {0x0D, 0}, 1}, {"space", {0x20, 0}, 1}, {"tab", {0x09, 0}, 1},
    {"backspace", {0x08, 0}, 1}, {"f1", {0, 0x3B}, 2},    {"f2", {0, 0x3C}, 2},    {"f3", {0, 0x3D}, 2},
    {"f4", {0, 0x3E}, 2},        {"f5", {0, 0x3F}, 2},    {"f6", {0, 0x40}, 2},    {"f7", {0, 0x41}, 2},
    {"f8", {0, 0x42}, 2},        {"f9", {0, 0x43}, 2},    {"f10", {0, 0x44}, 2},   {"f11", {0, 0x85}, 2},
    {"f12", {0, 0x86}, 2},       {"up", {0, 0x48}, 2},    {"down", {0, 0x50}, 2},  {"left", {0, 0x4B}, 2},
    {"right", {0, 0x4D}, 2},     {"home", {0, 0x47}, 2},  {"end", {0, 0x4F}, 2},   {"pgup", {0, 0x49}, 2},
    {"pgdn", {0, 0x51}, 2},      {"ins", {0, 0x52}, 2},   {"del", {0, 0x53}, 2},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPrintable(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}

bool parseTime(const std::string& text, ScriptedKey& key, std::string& why) {
    uint64_t mantissa = 0;
    uint32_t decimals = 0;
    size_t integerDigits = 0;
    size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++integerDigits) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (mantissa > (UINT64_MAX - digit) / 10) {
            why = "time " + quoted(text, 40) + " is too large";
            return false;
        }
        mantissa = mantissa * 10 + digit;
    }
    bool fractionOk = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fractionOk = i < text.size();
        for (; i < text.size() && isDigit(text[i]); ++i) {
            if (++decimals > MAX_DECIMALS) {
                why = "time " + quoted(text, 40) + " has more than 9 decimals";
                return false;
            }
            const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            if (mantissa > (UINT64_MAX - digit) / 10) {
                why = "time " + quoted(text, 40) + " is too large";
                return false;
            }
            mantissa = mantissa * 10 + digit;
        }
    }
    if (text.empty() || integerDigits == 0 || !fractionOk || i != text.size()) {
        why = text.empty() ? std::string("missing time")
                           : "bad time " + quoted(text, 40) + " (seconds: digits, optionally '.' and more digits)";
        return false;
    }
    key.mantissa = mantissa;
    key.decimals = decimals;
    return true;
}

// "#65", "#0x41": one raw byte.
bool parseRawByte(const std::string& text, ScriptedKey& key, std::string& why) {
    size_t i = 1;
    int base = 10;
    if (text.size() > 2 && text[1] == '0' && (text[2] == 'x' || text[2] == 'X')) {
        i = 3;
        base = 16;
    }
    unsigned value = 0;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (isDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            why = "bad raw byte " + quoted(text, 40) + " (#0..#255 or #0x00..#0xff)";
            return false;
        }
        anyDigit = true;
        value = value * static_cast<unsigned>(base) + digit;
        if (value > 255) {
            why = "raw byte " + quoted(text, 40) + " is above 255";
            return false;
        }
    }
    if (!anyDigit) {
        why = "bad raw byte " + quoted(text, 40) + " (#0..#255 or #0x00..#0xff)";
        return false;
    }
    key.bytes[0] = static_cast<uint8_t>(value);
    key.bytes[1] = 0;
    key.byteCount = 1;
    return true;
}

bool parseKey(const std::string& text, ScriptedKey& key, std::string& why) {
    if (text.size() > 1 && text[0] == '#') return parseRawByte(text, key, why);
    key.bytes[1] = 0;
    if (keyBytesForName(text, key.bytes, key.byteCount)) return true;
    why = text.size() == 1 ? "key " + quoted(text, 40) + " is not a printable character (use #N)"
                           : "unknown key name " + quoted(text, 40);
    return false;
}

// Seconds and nanoseconds: exact, and free of overflow for any parsed time.
struct TimeKey {
    uint64_t seconds;
    uint64_t nanos;
};

TimeKey timeKey(const ScriptedKey& key) {
    uint64_t scale = 1;
    for (uint32_t d = 0; d < key.decimals; ++d) scale *= 10;
    uint64_t toNanos = NANOS_PER_SECOND / scale;
    return {key.mantissa / scale, (key.mantissa % scale) * toNanos};
}

bool earlier(const ScriptedKey& a, const ScriptedKey& b) {
    const TimeKey ta = timeKey(a);
    const TimeKey tb = timeKey(b);
    return ta.seconds != tb.seconds ? ta.seconds < tb.seconds : ta.nanos < tb.nanos;
}

} // namespace

bool keyBytesForName(const std::string& name, uint8_t bytes[2], uint8_t& count) {
    if (name.size() == 1) {
        if (!isPrintable(name[0])) return false;
        bytes[0] = static_cast<uint8_t>(name[0]);
        count = 1;
        return true;
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedKey& named : NAMED_KEYS) {
        if (lower == named.name) {
            bytes[0] = named.bytes[0];
            bytes[1] = named.bytes[1];
            count = named.count;
            return true;
        }
    }
    return false;
}

bool parseKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    error.clear();
    size_t start = 0;
    size_t itemNumber = 0;
    std::vector<ScriptedKey> parsed;
    while (start <= script.size() && !script.empty()) {
        ++itemNumber;
        const size_t separator = script.find_first_of("=,", start);
        std::string why;
        size_t end;
        ScriptedKey key = {0, 0, {0, 0}, 0};
        if (separator == std::string::npos || script[separator] == ',') {
            end = separator == std::string::npos ? script.size() : separator;
            why = end == start ? "empty item" : "missing '=' between time and key";
        } else if (separator + 1 >= script.size()) {
            end = script.size();
            why = "missing key after '='";
        } else {
            end = script.find(',', separator + 2);
            if (end == std::string::npos) end = script.size();
            const std::string timeText = script.substr(start, separator - start);
            const std::string keyText = script.substr(separator + 1, end - separator - 1);
            if (parseTime(timeText, key, why) && parseKey(keyText, key, why)) why.clear();
        }
        if (!why.empty()) {
            error = "bad key script item " + std::to_string(itemNumber) + " " +
                    quoted(script.substr(start, end - start)) + ": " + why;
            return false;
        }
        parsed.push_back(key);
        start = end + 1;
    }
    std::stable_sort(parsed.begin(), parsed.end(), earlier);
    keys.swap(parsed);
    return true;
}
