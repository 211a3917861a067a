// The colours of a look made from a file: an image's main colours (PNG,
// JPEG), or a desktop colour scheme's (pywal's colors.json, an X resources
// file with *color0..15).
#pragma once
#include <string>
#include <vector>

#include "platform/media/look_maps.h"

struct LookColours {
    std::vector<Colour> colours; // at least two, in the order the maps take them
    CycleKind kind = CycleKind::Bounce;
};

// The largest image read, in pixels and on a side: beyond it the file is
// refused before it is decoded, so a huge header cannot take the time.
constexpr unsigned long long LARGEST_LOOK_IMAGE_PIXELS = 100'000'000ull;
constexpr unsigned LONGEST_LOOK_IMAGE_SIDE = 30'000;

// What `path` holds, read into colours for a look. False with the reason
// (a file that is neither, one that cannot be read, a damaged or cut-short
// image, a scheme without colours). One colour, or colours all alike, gives
// a ramp of it from dark to light; never a black look.
bool lookColoursFrom(const std::string& path, LookColours& out, std::string& reason);

// The main colours of `samples` (a small k-means of our own, the same for
// the same samples), weightiest first, none nearly the same as another;
// empty only for no samples.
std::vector<Colour> mainColours(const std::vector<Colour>& samples);

// The colours of a scheme file's text: pywal's JSON or X resources. False
// with the reason when it is neither or has no colour.
bool schemeColours(const std::string& text, LookColours& out, std::string& reason);
