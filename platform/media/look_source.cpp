// The colours of a look made from a file.
//
// An image's main colours come from a k-means of our own over a grid of its
// pixels (look_image.cpp), started the same way every time. A colour scheme gives its accent
// colours (colour 1 to 6 and 9 to 14), the foreground when there are too
// few.
#include "platform/media/look_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/media/look_image.h"
#include "platform/xdg/user_folder.h"

namespace {

// Most centres the k-means starts with. An image with few different colours ends up with fewer.
constexpr int CLUSTERS = 8;
// Upper bound on k-means passes. The loop in mainColours stops sooner once no sample changes its
// centre.
constexpr int ROUNDS = 24;
// Cap for images only, applied in lookColoursFrom. A colour scheme may hand on more.
constexpr int MOST_COLOURS = 5;
// Colours closer than this (in 8-bit RGB) are one colour.
constexpr double ALIKE = 28.0;
// A cluster with less of the image than this is left out.
constexpr double LEAST_SHARE = 0.02;
// In bytes. A file of exactly this size is still accepted.
constexpr size_t LARGEST_SCHEME = 1 << 20;

// Left squared to spare the root, so limits are squared too: ALIKE becomes 784. Greys 16 apart
// give 3 * 256 = 768 and count as alike, greys 17 apart give 867 and do not.
double distance2(const Colour& a, const Colour& b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Hue as a fraction of the circle, from 0 for red, or -1 for a grey. Blue (0, 0, 255) gives 4 / 6,
// about 0.67. A red leaning to blue, (255, 0, 128), first comes out at about -0.08 and is wrapped
// to 0.92.
double hueOf(const Colour& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double high = std::max({r, g, b}), low = std::min({r, g, b});
    if (high - low < 1e-9) return -1; // a grey has no hue
    double h = high == r ? (g - b) / (high - low) : high == g ? 2 + (b - r) / (high - low) : 4 + (r - g) / (high - low);
    h /= 6;
    return h < 0 ? h + 1 : h;
}

// Compares what the screen shows, so colours that differ only in bits the DAC drops are equal
// here. The stable sort then keeps their order.
bool byLuminance(const Colour& a, const Colour& b) { return shownLuminance(a) < shownLuminance(b); }

// A ramp needs two colours: one colour becomes its own ramp, from dark to light.
void finish(std::vector<Colour> colours, bool hues, LookColours& out) {
    // With an amount of 0.6, a channel of 200 becomes 80 in the dark colour and 233 in the light
    // one.
    if (colours.size() == 1) {
        const Colour c = colours[0];
        const auto mix = [](uint8_t v, double to, double amount) {
            return static_cast<uint8_t>(std::lround(v + (to - v) * amount));
        };
        colours = {Colour{mix(c.r, 0, 0.6), mix(c.g, 0, 0.6), mix(c.b, 0, 0.6)}, c,
                   Colour{mix(c.r, 255, 0.6), mix(c.g, 255, 0.6), mix(c.b, 255, 0.6)}};
        // The three shades come from one colour, so they must run by brightness and not by hue.
        hues = false;
    }
    // Colours round the hue circle (three or more, set apart) follow each
    // other as hues do, and loop; others run from dark to light, and back.
    if (hues) {
        // One flag for each sixth of the hue circle. Greys, with hue -1, set none, and the min
        // keeps the index inside the array.
        int sectors[6] = {};
        for (const Colour& c : colours) {
            const double h = hueOf(c);
            if (h >= 0) sectors[std::min(5, static_cast<int>(h * 6))] = 1;
        }
        // Red, green and blue fall in sectors 0, 2 and 4 and make a loop. Red and orange share
        // sector 0 and count once.
        hues = sectors[0] + sectors[1] + sectors[2] + sectors[3] + sectors[4] + sectors[5] >= 3;
    }
    if (hues) {
        // A grey among the hues sorts first, as its hue is -1.
        std::stable_sort(colours.begin(), colours.end(),
                         [](const Colour& a, const Colour& b) { return hueOf(a) < hueOf(b); });
        out.kind = CycleKind::Loop;
    } else {
        std::stable_sort(colours.begin(), colours.end(), byLuminance);
        out.kind = CycleKind::Bounce;
    }
    // The one place where `out.colours` is set, so a caller that fails before finish leaves `out`
    // as it was.
    out.colours = colours;
}

// Drops colours nearly the same as one before them.
std::vector<Colour> distinct(const std::vector<Colour>& colours) {
    std::vector<Colour> kept;
    for (const Colour& c : colours) {
        // Compares with the kept colours, not with dropped ones. Of the greys 0, 15 and 30, 15 is
        // dropped as too near 0, while 30 stays although it is near 15. The first of a group wins,
        // so the order of the input matters.
        if (std::none_of(kept.begin(), kept.end(), [&](const Colour& k) { return distance2(c, k) < ALIKE * ALIKE; }))
            kept.push_back(c);
    }
    return kept;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone must return here, because substr throws when it starts at npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value 0 to 15, or -1 for any other character, which both parseColour and the JSON reader
// test for.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb", "#rgb" or "rgb:rr/gg/bb" (X's forms a scheme uses).
bool parseColour(const std::string& text, Colour& colour) {
    // All three forms are brought to six hex digits first. The exact length checks make the fixed
    // positions below valid, and "#8af" becomes "88aaff".
    std::string digits;
    if (text.size() == 7 && text[0] == '#') {
        digits = text.substr(1);
    } else if (text.size() == 4 && text[0] == '#') {
        for (char c : text.substr(1)) digits += std::string(2, c);
    } else if (text.size() == 12 && text.compare(0, 4, "rgb:") == 0 && text[6] == '/' && text[9] == '/') {
        digits = text.substr(4, 2) + text.substr(7, 2) + text.substr(10, 2);
    } else {
        return false;
    }
    int v[6];
    for (int i = 0; i < 6; ++i) {
        // `colour` is written only after all six digits have passed, so a failure leaves it
        // unchanged.
        if ((v[i] = hexDigit(digits[static_cast<size_t>(i)])) < 0) return false;
    }
    // "#81a2be" gives 8 * 16 + 1 = 129, then 162 and 190.
    colour = Colour{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                    static_cast<uint8_t>(v[4] * 16 + v[5])};
    return true;
}

// A small JSON reader: enough to check a whole document and take the
// strings of its objects by their paths ("colors.color1").
class Json {
public:
    explicit Json(const std::string& text) : text_(text) {}

    // Accepts one value with nothing but blanks around it. On failure `strings` may already hold
    // entries read before the error, so callers must go by the result. The byte position in the
    // message counts from 1.
    bool read(std::map<std::string, std::string>& strings, std::string& error) {
        skip();
        if (!value("", 0, strings)) {
            error = error_.empty() ? "unexpected text" : error_;
            error += " at byte " + std::to_string(at_ + 1);
            return false;
        }
        skip();
        if (at_ != text_.size()) {
            error = "text after the end at byte " + std::to_string(at_ + 1);
            return false;
        }
        return true;
    }

private:
    // strchr also finds the terminating null of its set, so without the test for '\0' a null byte
    // in the text would pass as a blank.
    void skip() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_] != '\0') ++at_;
    }
    // The first message is kept, being the one nearest the cause. The false result lets callers
    // write `return fail(...)`.
    bool fail(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    bool string(std::string& out) {
        if (at_ >= text_.size()) return fail("the text ends early");
        if (text_[at_] != '"') return fail("a string expected");
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c == '\\') {
                if (at_ >= text_.size()) break;
                c = text_[at_++];
                if (c == 'u') {
                    if (at_ + 4 > text_.size()) break;
                    for (int i = 0; i < 4; ++i) {
                        if (hexDigit(text_[at_ + static_cast<size_t>(i)]) < 0) return fail("a bad \\u escape");
                    }
                    at_ += 4;
                    c = '?';
                } else if (!std::strchr("\"\\/bfnrt", c) || c == '\0') {
                    return fail("a bad escape");
                }
            }
            out += c;
        }
        if (at_ >= text_.size()) return fail("a string that does not end");
        ++at_;
        return true;
    }
    // Reads one value by recursion and files each string under its path. {"colors": {"color1":
    // "#fff"}} stores "colors.color1", and array items use their index, as in "a.0".
    bool value(const std::string& path, int depth, std::map<std::string, std::string>& strings) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0.
        if (depth > 64) return fail("nested too deeply");
        skip();
        if (at_ >= text_.size()) return fail("the text ends early");
        const char c = text_[at_];
        if (c == '{' || c == '[') {
            const char end = c == '{' ? '}' : ']';
            ++at_;
            skip();
            // An empty object or array has to be taken here, since the loop below demands an item
            // first. That is also why a comma before the closing bracket is an error.
            if (at_ < text_.size() && text_[at_] == end) {
                ++at_;
                return true;
            }
            for (size_t index = 0;; ++index) {
                std::string key = std::to_string(index);
                if (c == '{') {
                    skip();
                    key.clear();
                    if (!string(key)) return false;
                    skip();
                    if (at_ >= text_.size() || text_[at_] != ':') return fail("':' expected");
                    ++at_;
                }
                if (!value(path.empty() ? key : path + "." + key, depth + 1, strings)) return false;
                skip();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < text_.size() && text_[at_] == end) {
                    ++at_;
                    return true;
                }
                return fail(c == '{' ? "',' or '}' expected" : "',' or ']' expected");
            }
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) return false;
            // A repeated path overwrites the earlier string.
            strings[path] = text;
            return true;
        }
        for (const char* word : {"true", "false", "null"}) {
            if (text_.compare(at_, std::strlen(word), word) == 0) {
                at_ += std::strlen(word);
                return true;
            }
        }
        // A number is stepped over without being converted, because only strings are kept. If
        // nothing was stepped over, no value starts here.
        const size_t start = at_;
        while (at_ < text_.size() && std::strchr("+-0123456789.eE", text_[at_]) && text_[at_] != '\0') ++at_;
        return at_ > start ? true : fail("a value expected");
    }

    // A reference, so the text has to outlive the reader. pywalColours builds and uses the reader
    // in one expression.
    const std::string& text_;
    // Next byte to read. After a failure it is where reading stopped, which read() reports.
    size_t at_ = 0;
    std::string error_;
};

// The accents of colours 0..15 (what is there of them), the foreground
// after them for a scheme that has too few.
bool fromPalette(const std::map<int, Colour>& numbered, const Colour* foreground, LookColours& out,
                 std::string& reason) {
    // Filled in the order of the list below, so when a bright colour (9 to 14) is nearly the same
    // as a normal one, distinct keeps the normal one.
    std::vector<Colour> accents;
    for (int n : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}) {
        const auto found = numbered.find(n);
        if (found != numbered.end()) accents.push_back(found->second);
    }
    accents = distinct(accents);
    // One accent cannot make a ramp, so 7, 15 and the foreground are added behind it. They pass
    // through distinct again, as they are often alike.
    if (accents.size() < 2) {
        for (int n : {7, 15}) {
            const auto found = numbered.find(n);
            if (found != numbered.end()) accents.push_back(found->second);
        }
        if (foreground) accents.push_back(*foreground);
        accents = distinct(accents);
    }
    // Reached when the scheme set neither an accent, 7, 15 nor a foreground, which leaves colours
    // 0 and 8.
    if (accents.empty()) {
        for (const auto& entry : numbered) accents.push_back(entry.second);
        accents = distinct(accents);
    }
    if (accents.empty()) {
        reason = "the colour scheme has no colours";
        return false;
    }
    // Passing true only allows a loop. finish still chooses the ramp when the hues are not spread
    // widely enough.
    finish(accents, true, out);
    return true;
}

bool pywalColours(const std::string& text, LookColours& out, std::string& reason) {
    std::map<std::string, std::string> strings;
    std::string error;
    if (!Json(text).read(strings, error)) {
        reason = "it is not valid JSON (" + error + ")";
        return false;
    }
    std::map<int, Colour> numbered;
    for (int n = 0; n < 16; ++n) {
        const auto found = strings.find("colors.color" + std::to_string(n));
        Colour colour;
        // A colour that is absent or cannot be parsed is left out without an error, so a partial
        // scheme still works.
        if (found != strings.end() && parseColour(trimmed(found->second), colour)) numbered[n] = colour;
    }
    Colour foreground;
    const auto fg = strings.find("special.foreground");
    const bool hasForeground = fg != strings.end() && parseColour(trimmed(fg->second), foreground);
    if (numbered.empty()) {
        reason = "it is JSON, but not a pywal colour scheme (no \"colors\" with color0..color15)";
        return false;
    }
    return fromPalette(numbered, hasForeground ? &foreground : nullptr, out, reason);
}

// X resources: "*color4: #81a2be", "URxvt.color4: ...", "*.foreground: ...",
// comments after '!', values by #define.
bool xresourcesColours(const std::string& text, LookColours& out, std::string& reason) {
    // Filled as the lines are read, so a #define takes effect only for the lines after it.
    std::map<std::string, std::string> defined;
    std::map<int, Colour> numbered;
    Colour foreground;
    bool hasForeground = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack a newline. Setting `at` to end + 1 then ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.compare(0, 8, "#define ") == 0 || line.compare(0, 8, "#define\t") == 0) {
            const std::string rest = trimmed(line.substr(8));
            const size_t space = rest.find_first_of(" \t");
            // "#define blue #81a2be" stores "#81a2be" under "blue". A name without a value is
            // ignored.
            if (space != std::string::npos) defined[rest.substr(0, space)] = trimmed(rest.substr(space));
            continue;
        }
        if (line.empty() || line[0] == '!' || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        // The name must be the whole value, and the lookup is done once.
        if (defined.count(value)) value = defined[value];
        // Keeps what follows the last '*' or '.', so "URxvt*color4" and "*.color4" both give
        // "color4", whatever program they are meant for.
        const size_t dot = key.find_last_of("*.");
        const std::string name = dot == std::string::npos ? key : key.substr(dot + 1);
        Colour colour;
        // Resources that are not colours, such as fonts, drop out here.
        if (!parseColour(value, colour)) continue;
        if (name == "foreground") {
            foreground = colour;
            hasForeground = true;
        } else if (name.compare(0, 5, "color") == 0 && name.size() > 5 && name.size() <= 7 &&
                   std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // The test above allows one or two digits, so stoi cannot throw and the number is at
            // most 99. A later line for the same colour replaces an earlier one.
            const int n = std::stoi(name.substr(5));
            if (n < 16) numbered[n] = colour;
        }
    }
    if (numbered.empty()) {
        reason = "it is neither an image (PNG, JPEG) nor a colour scheme (pywal's colors.json, X resources with "
                 "*color0..15)";
        return false;
    }
    return fromPalette(numbered, hasForeground ? &foreground : nullptr, out, reason);
}

} // namespace

// The result is ordered by share of the image, largest first, which lookColoursFrom relies on when
// it cuts the list. No random numbers are used, so the same samples give the same colours.
std::vector<Colour> mainColours(const std::vector<Colour>& samples) {
    if (samples.empty()) return {};
    struct Centre {
        double r = 0, g = 0, b = 0;
        double weight = 0;
    };
    const auto d2 = [](const Centre& c, const Colour& s) {
        const double dr = c.r - s.r, dg = c.g - s.g, db = c.b - s.b;
        return dr * dr + dg * dg + db * db;
    };
    // Started the same way every time: the mean, then each next centre the
    // sample farthest from those chosen.
    std::vector<Centre> centres(1);
    for (const Colour& s : samples) {
        centres[0].r += s.r;
        centres[0].g += s.g;
        centres[0].b += s.b;
    }
    const double n = static_cast<double>(samples.size());
    centres[0].r /= n;
    centres[0].g /= n;
    centres[0].b /= n;
    // Squared distance from each sample to its nearest centre so far. Only the newest centre has
    // to be compared when one is added.
    std::vector<double> nearest(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) nearest[i] = d2(centres[0], samples[i]);
    while (centres.size() < CLUSTERS) {
        // Among equally far samples max_element takes the first, which keeps the start repeatable.
        const size_t far = static_cast<size_t>(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
        if (nearest[far] < 1.0) break; // every sample is at a centre already
        const Colour& s = samples[far];
        centres.push_back(Centre{double(s.r), double(s.g), double(s.b), 0});
        for (size_t i = 0; i < samples.size(); ++i) nearest[i] = std::min(nearest[i], d2(centres.back(), samples[i]));
    }
    std::vector<size_t> owner(samples.size(), 0);
    for (int round = 0; round < ROUNDS; ++round) {
        bool moved = false;
        for (size_t i = 0; i < samples.size(); ++i) {
            size_t best = 0;
            for (size_t k = 1; k < centres.size(); ++k) {
                // The strict comparison leaves a tie with the lower centre, so samples do not
                // switch back and forth between equals.
                if (d2(centres[k], samples[i]) < d2(centres[best], samples[i])) best = k;
            }
            moved |= best != owner[i];
            owner[i] = best;
        }
        // Owners start at 0, so with a single centre nothing moves in round 0. Stopping there
        // would skip the update below, which sets the weights.
        if (!moved && round > 0) break;
        std::vector<Centre> sums(centres.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            Centre& sum = sums[owner[i]];
            sum.r += samples[i].r;
            sum.g += samples[i].g;
            sum.b += samples[i].b;
            sum.weight += 1;
        }
        for (size_t k = 0; k < centres.size(); ++k) {
            if (sums[k].weight > 0) {
                centres[k] = Centre{sums[k].r / sums[k].weight, sums[k].g / sums[k].weight, sums[k].b / sums[k].weight,
                                    sums[k].weight};
            } else {
                // A centre without samples keeps its place, as a mean would divide by zero. It may
                // win samples in a later round; otherwise its weight sorts it last.
                centres[k].weight = 0;
            }
        }
    }
    std::stable_sort(centres.begin(), centres.end(),
                     [](const Centre& a, const Centre& b) { return a.weight > b.weight; });
    std::vector<Colour> colours;
    for (const Centre& c : centres) {
        // The centres are sorted by weight, so the first one that is too small ends the list. Of
        // 10,000 samples a cluster needs 200. The largest cluster stays in any case.
        if (!colours.empty() && c.weight < LEAST_SHARE * n) break;
        colours.push_back(Colour{static_cast<uint8_t>(std::lround(c.r)), static_cast<uint8_t>(std::lround(c.g)),
                                 static_cast<uint8_t>(std::lround(c.b))});
    }
    // Since the heavier colours come first, the heavier of two alike is the one kept.
    return distinct(colours);
}

bool schemeColours(const std::string& text, LookColours& out, std::string& reason) {
    // The first character that is not blank decides the format. Empty text goes to the X resources
    // reader, which refuses it for having no colours.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (text[first] == '{' || text[first] == '['))
        return pywalColours(text, out, reason);
    return xresourcesColours(text, out, reason);
}

// The content decides what the file is, not its name: the first bytes pick an image decoder, and
// anything else is read as scheme text. On failure `reason` is set and `out` is left alone.
bool lookColoursFrom(const std::string& path, LookColours& out, std::string& reason) {
    std::string why;
    std::FILE* file = openUserFile(path, why);
    if (!file) {
        reason = why.empty() ? std::strerror(ENOENT) : why;
        return false;
    }
    // Closes the file on all the returns below, including the early ones.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    // A file shorter than eight bytes is not an error. `got` tells imageKind how many bytes count.
    if (std::ferror(file)) {
        reason = std::strerror(errno);
        return false;
    }
    // The decoders and the text reader both need the file from its first byte.
    std::rewind(file);
    const ImageKind kind = imageKind(head, got);
    if (kind != ImageKind::None) {
        std::vector<Colour> samples;
        if (!sampleImage(file, kind, samples, reason)) return false;
        std::vector<Colour> colours = mainColours(samples);
        // The image was decoded, but its pixels were all left out by the sampler for their alpha.
        if (colours.empty()) {
            reason = "the image has no pixel that is not transparent";
            return false;
        }
        // The background of a picture is often near black: a colour of its
        // own only when nothing else is there.
        std::vector<Colour> seen;
        for (const Colour& c : colours) {
            // A grey of 12 has a luminance of about 0.004 and is dropped, while a grey of 20 has
            // about 0.007 and stays.
            if (shownLuminance(c) >= 0.005) seen.push_back(c);
        }
        if (!seen.empty()) colours = seen;
        // Must come after the dark colours are gone, so they take up no places, and before finish,
        // which gives up the order by share.
        if (colours.size() > MOST_COLOURS) colours.resize(MOST_COLOURS);
        // False: a picture's colours run from dark to light and back, however many hues they have.
        finish(colours, false, out);
        return true;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    // Stops soon after the limit is passed, so a huge file costs at most one buffer more than
    // LARGEST_SCHEME.
    while (text.size() <= LARGEST_SCHEME && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    if (std::ferror(file)) {
        reason = std::strerror(errno);
        return false;
    }
    // A null byte marks binary data, which is refused before either scheme reader sees it.
    if (text.size() > LARGEST_SCHEME || text.find('\0') != std::string::npos) {
        reason = "it is neither an image (PNG, JPEG) nor a colour scheme (pywal's colors.json, X resources with "
                 "*color0..15)";
        return false;
    }
    return schemeColours(text, out, reason);
}
