// The command line's values as text, read strictly.
#include "platform/cli/option_values.h"

// A positive decimal integer that fits in int64_t: digits only.
bool parsePositive(const std::string& text, int64_t& value, bool* tooLarge) {
    if (text.empty()) return false;
    int64_t result = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int64_t digit = c - '0';
        if (result > (INT64_MAX - digit) / 10) {
            // Only digits to the end: a whole number, just too large.
            if (tooLarge != nullptr) *tooLarge = text.find_first_not_of("0123456789", i) == std::string::npos;
            return false;
        }
        result = result * 10 + digit;
    }
    if (result <= 0) return false;
    value = result;
    return true;
}

bool endsWithPng(const std::string& path) {
    if (path.size() < 5) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".png";
}

// A gain: a decimal number from 0.25 to 16, in 1/256 steps rounded to the
// nearest (places beyond the sixth only count against the upper limit).
bool parseGain(const std::string& text, uint16_t& gain) {
    constexpr uint64_t MAX_SCALE = 1000000;
    uint64_t mantissa = 0, scale = 1;
    bool point = false, digits = false, beyond = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point && scale >= MAX_SCALE) {
                beyond = beyond || c != '0';
                continue;
            }
            if (mantissa > 100 * MAX_SCALE) return false; // far out of range, and no overflow
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            if (point) scale *= 10;
        } else {
            return false;
        }
    }
    if (!digits || mantissa * 4 < scale || mantissa > 16 * scale || (mantissa == 16 * scale && beyond)) return false;
    gain = static_cast<uint16_t>((mantissa * 256 + scale / 2) / scale);
    return true;
}

// WxH, each a positive whole number of at most LONGEST_VIDEO_SIDE;
// `tooLarge` when both are whole numbers and one is beyond it.
bool parseVideoSize(const std::string& text, int& width, int& height, bool& tooLarge) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    int64_t w = 0, h = 0;
    bool wideTooLarge = false, highTooLarge = false;
    const bool wide = parsePositive(text.substr(0, x), w, &wideTooLarge);
    const bool high = parsePositive(text.substr(x + 1), h, &highTooLarge);
    if (!(wide || wideTooLarge) || !(high || highTooLarge)) return false;
    tooLarge = wideTooLarge || highTooLarge || w > LONGEST_VIDEO_SIDE || h > LONGEST_VIDEO_SIDE;
    if (tooLarge) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// A time as S[.s], M:SS[.s] or H:MM:SS[.s], to the nearest frame (60 a second).
bool parseTime(const std::string& text, int64_t& frame) {
    int64_t fields[3] = {0, 0, 0};
    int count = 0;
    int64_t thousandths = 0;
    size_t i = 0;
    while (true) {
        if (count == 3 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (value > 100000000) return false;
            value = value * 10 + (text[i++] - '0');
        }
        fields[count++] = value;
        if (i < text.size() && text[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int64_t scale = 100;
        if (i >= text.size()) return false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            thousandths += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (i != text.size()) return false;
    int64_t seconds = 0;
    for (int f = 0; f < count; ++f) {
        if (f > 0 && fields[f] >= 60) return false;
        seconds = seconds * 60 + fields[f];
    }
    frame = ((seconds * 1000 + thousandths) * 60 + 500) / 1000;
    return true;
}

bool parseWindowId(const std::string& text, uint32_t& id) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10) return false;
    uint64_t value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (d < 0) return false;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    if (value == 0 || value > 0xFFFFFFFFu) return false;
    id = static_cast<uint32_t>(value);
    return true;
}
