// A look's three palette maps from a few colours: the rules of
// tools/make_palettes.py, step for step in the same floating-point order, so
// that both make the same bytes from the same colours.
//
// - clouds.map: the trail is coloured by ring slot, entries 1..255 in order,
//   so the map is a gradient through the colours;
// - default.map: the mode draws four entries only, one for each echo of the
//   sound's angle; the rest is the trail's gradient, dimmed, never shown;
// - colshift.map: entries 1..255 rotate under the trail, so the map is a
//   smooth cycle (entry 255 runs on into entry 1 without a seam).
#include "platform/media/look_maps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr int ENTRIES = 256;
// The default mode's entries, newest echo first (the mode's code in modes/).
constexpr int ECHO_ENTRIES[] = {40, 43, 53, 35};
constexpr int ECHO_COUNT = 4;
// Against black the contrast ratio is (L + 0.05) / 0.05: 3:1 asks for a
// luminance of at least 0.1 in every drawn entry.
constexpr double MIN_CONTRAST = 3.0;
const double MIN_LUMINANCE = MIN_CONTRAST * 0.05 - 0.05;

using Rgb = std::array<double, 3>;
using Stops = std::vector<std::pair<double, Rgb>>;

// Python's int(round(x)) clamped: halves to even, as the default rounding does.
int clamp8(double x) {
    const double rounded = std::nearbyint(x);
    return rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<int>(rounded);
}

double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

Rgb gradient(const Stops& stops, double t) {
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
        const double p0 = stops[i].first, p1 = stops[i + 1].first;
        if (t <= p1) {
            const double u = p1 > p0 ? smoothstep((t - p0) / (p1 - p0)) : 0.0;
            Rgb out;
            for (size_t k = 0; k < 3; ++k)
                out[k] = stops[i].second[k] + (stops[i + 1].second[k] - stops[i].second[k]) * u;
            return out;
        }
    }
    return stops.back().second;
}

// An 8-bit map value as the screen shows it: the DAC keeps the top six bits.
int shown(double value) {
    const int v = clamp8(value) >> 2;
    return (v << 2) | (v >> 4);
}

double linear(int channel8) {
    const double c = channel8 / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& rgb) {
    return 0.2126 * linear(shown(rgb[0])) + 0.7152 * linear(shown(rgb[1])) + 0.0722 * linear(shown(rgb[2]));
}

// Brightened just enough to reach MIN_LUMINANCE: scaled up first (the hue
// kept), then mixed towards white once a channel is full.
Rgb lifted(const Rgb& colour) {
    Rgb rgb;
    for (size_t k = 0; k < 3; ++k) rgb[k] = clamp8(colour[k]);
    if (luminance(rgb) >= MIN_LUMINANCE) return rgb;
    const double full = 255.0 / std::max(std::max(std::max(rgb[0], rgb[1]), rgb[2]), 1.0);
    const auto brightened = [&](double x) {
        const double scale = 1.0 + std::min(x, 1.0) * (full - 1.0);
        const double white = std::max(0.0, x - 1.0);
        Rgb out;
        for (size_t k = 0; k < 3; ++k) out[k] = clamp8(rgb[k] * scale + (255 - rgb[k] * scale) * white);
        return out;
    };
    double low = 0.0, high = 2.0;
    for (int i = 0; i < 40; ++i) {
        const double middle = (low + high) / 2;
        if (luminance(brightened(middle)) >= MIN_LUMINANCE) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return brightened(high);
}

Stops evenStops(const std::vector<Rgb>& colours) {
    Stops stops;
    const size_t last = colours.size() - 1;
    for (size_t i = 0; i < colours.size(); ++i) {
        stops.emplace_back(last ? static_cast<double>(i) / static_cast<double>(last) : 0.0, colours[i]);
    }
    return stops;
}

using Rows = std::vector<Rgb>;

Rows trailMap(const std::vector<Rgb>& colours) {
    const Stops stops = evenStops(colours);
    Rows rows{Rgb{0, 0, 0}};
    for (int i = 1; i < ENTRIES; ++i) rows.push_back(lifted(gradient(stops, (i - 1) / double(ENTRIES - 2))));
    return rows;
}

// Newest echo in the last (as a rule the brightest) colour, the oldest in the
// first; the entries never drawn are the trail, dimmed.
Rows echoMap(const std::vector<Rgb>& colours) {
    const Stops stops = evenStops(colours);
    Rows rows = trailMap(colours);
    for (Rgb& row : rows) {
        for (double& c : row) c = clamp8(c * 0.25);
    }
    for (int k = 0; k < ECHO_COUNT; ++k) {
        rows[static_cast<size_t>(ECHO_ENTRIES[k])] = lifted(gradient(stops, 1.0 - k / double(ECHO_COUNT - 1)));
    }
    return rows;
}

// Entries 1..255 at equal steps round a closed path, so entry 255 is one step
// before entry 1 and the rotation shows no seam.
Rows cycleMap(const std::vector<Rgb>& colours, CycleKind kind) {
    std::vector<Rgb> path = colours;
    if (kind == CycleKind::Bounce && colours.size() > 1) {
        for (size_t i = colours.size() - 1; i-- > 0;) path.push_back(colours[i]);
    } else {
        path.push_back(colours[0]);
    }
    const Stops stops = evenStops(path);
    Rows rows{Rgb{0, 0, 0}};
    for (int i = 1; i < ENTRIES; ++i) rows.push_back(lifted(gradient(stops, (i - 1) / double(ENTRIES - 1))));
    return rows;
}

std::string mapText(const Rows& rows) {
    std::string text;
    for (const Rgb& row : rows) {
        text += std::to_string(clamp8(row[0])) + " " + std::to_string(clamp8(row[1])) + " " +
                std::to_string(clamp8(row[2])) + "\n";
    }
    return text;
}

} // namespace

LookMaps makeLookMaps(const std::vector<Colour>& colours, CycleKind kind) {
    std::vector<Rgb> rgb;
    for (const Colour& c : colours) rgb.push_back(Rgb{double(c.r), double(c.g), double(c.b)});
    if (rgb.empty()) rgb.push_back(Rgb{0, 0, 0});
    LookMaps maps;
    maps.text[0] = mapText(trailMap(rgb));
    maps.text[1] = mapText(echoMap(rgb));
    maps.text[2] = mapText(cycleMap(rgb, kind));
    return maps;
}

double shownLuminance(const Colour& colour) {
    return luminance(Rgb{double(colour.r), double(colour.g), double(colour.b)});
}
