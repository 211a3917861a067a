// Looks made from colours: the shipped looks' rules, byte for byte, and the
// colours a file gives.
#include "platform/media/look_maps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/map_files.h"
#include "platform/media/look_source.h"

namespace {

// Checks how colours become looks: makeLookMaps turns a list of colours into three map texts,
// mainColours picks the colours out of samples, and schemeColours reads them from the text of a
// colour scheme. Maps for the shipped looks are compared with what openMapFile delivers, which
// depends on the global look and map folders, so that test sets both first and puts them back at
// the end. The last test runs scheme text through to finished maps and measures the brightness of
// their entries.
std::vector<Colour> colours(const std::string& hex) {
    std::vector<Colour> out;
    // Six digits and one separator make a step of 7, and the last colour needs no separator: in a
    // text of 13 characters the second colour starts at 7 and ends exactly at the end.
    for (size_t at = 0; at + 6 <= hex.size(); at += 7) {
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoi(hex.substr(at + i, 2), nullptr, 16)); };
        out.push_back(Colour{byte(0), byte(2), byte(4)});
    }
    return out;
}

std::string builtInMap(const char* name) {
    std::FILE* file = openMapFile(name);
    std::string text;
    // A map that cannot be opened gives an empty text, which shows up as a mismatch in the
    // comparison.
    if (!file) return text;
    for (int c; (c = std::getc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// The same colours as tools/make_palettes.py gives these looks: the same maps.
TEST(LookMapsTest, TheShippedLooksRulesByteForByte) {
    setMapFolders("", "");
    const struct {
        const char* look;
        const char* colours;
        CycleKind kind;
    } cases[] = {
        {"ember", "8a1c00 d83a00 ff7a10 ffb840 ffe9a0", CycleKind::Bounce},
        {"neon", "ff2bd6 8a2bff 2bd9ff 2bff88 f5ff2b", CycleKind::Loop},
        {"mono", "707070 a0a0a0 d0d0d0 ffffff", CycleKind::Bounce},
    };
    for (const auto& c : cases) {
        // The choice must come before builtInMap is called, since the same three file names give
        // different maps for each look.
        ASSERT_TRUE(chooseLook(c.look));
        const LookMaps maps = makeLookMaps(colours(c.colours), c.kind);
        EXPECT_EQ(maps.text[0], builtInMap("clouds.map")) << c.look;
        EXPECT_EQ(maps.text[1], builtInMap("default.map")) << c.look;
        EXPECT_EQ(maps.text[2], builtInMap("colshift.map")) << c.look;
    }
    // Look and folders are global to the process, so the tests that run after this one need them
    // restored.
    chooseLook(CLASSIC_LOOK);
    setMapFolders(defaultUserMapFolder(), defaultInstalledMapFolder());
}

TEST(LookSourceTest, TheMainColoursOfSamples) {
    std::vector<Colour> samples;
    // Every third sample is blue, which makes 2000 red and 1000 blue. The result is expected with
    // the more frequent colour first.
    for (int i = 0; i < 3000; ++i) samples.push_back(i % 3 ? Colour{250, 10, 5} : Colour{0, 0, 240});
    samples.push_back(Colour{0, 255, 0}); // too little of it to count
    const std::vector<Colour> main = mainColours(samples);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main[0].r, 250);
    EXPECT_EQ(main[1].b, 240);
    EXPECT_EQ(mainColours(std::vector<Colour>(100, Colour{9, 9, 9})).size(), 1u);
    EXPECT_TRUE(mainColours({}).empty());
}

// Repeated colours count once: in the second scheme color4 reaches #81a2be through the defined
// name and color12 gives it directly, so with color1 there are two. That is enough to leave the
// foreground out, while the third scheme has one accent and takes it.
TEST(LookSourceTest, ColourSchemes) {
    const struct {
        const char* text;
        size_t colours; // 0: refused
        const char* reason;
    } cases[] = {
        {R"({"special": {"foreground": "#c5c8c6"}, "colors": {"color0": "#1d1f21", "color1": "#cc6666",
            "color2": "#b5bd68", "color3": "#f0c674", "color4": "#81a2be", "color5": "#b294bb",
            "color6": "#8abeb7", "color7": "#c5c8c6"}})",
         6, ""},
        {"! a comment\n#define blue #81a2be\n*.foreground: #c5c8c6\n*color0: #1d1f21\nURxvt*color1: rgb:cc/66/66\n"
         "*color4: blue\n*color12:#81a2be\n",
         2, ""},
        // Too few accents: the foreground is taken; one colour, a ramp of it.
        {"*color0: #000000\n*color1: #ff0000\n*foreground: #ffffff\n", 2, ""},
        {"*color0: #000000\n*color1: #336699\n", 3, ""},
        {R"({"colors": {"color1": "#ff0000",)", 0, "it is not valid JSON (the text ends early at byte 33)"},
        {R"({"colors": {"color1": "#ff0000"}} x)", 0, "it is not valid JSON (text after the end at byte 35)"},
        {R"({"wallpaper": "/a.png"})", 0, "not a pywal colour scheme"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", 0, "nested too deeply"},
        {"hello\n", 0, "it is neither an image (PNG, JPEG) nor a colour scheme"},
        {"*color1: not-a-colour\n", 0, "it is neither"},
    };
    for (const auto& c : cases) {
        LookColours out;
        std::string reason;
        const bool made = schemeColours(c.text, out, reason);
        EXPECT_EQ(made, c.colours != 0) << c.text << ": " << reason;
        if (made) {
            EXPECT_EQ(out.colours.size(), c.colours) << c.text;
        } else {
            // Only a part of the message is compared, so a case may give just the words that tell
            // its refusal from the others.
            EXPECT_NE(reason.find(c.reason), std::string::npos) << "got: " << reason;
        }
    }
}

// Whatever the colours, every entry a mode draws stands out from black.
TEST(LookMapsTest, NoColourMakesABlackLook) {
    // Black has no brightness to scale up and pure blue is the darkest primary, so these are the
    // hard inputs; white is the other extreme.
    for (const Colour c : {Colour{0, 0, 0}, Colour{0, 0, 255}, Colour{255, 255, 255}}) {
        LookColours out;
        std::string reason;
        char text[64];
        std::snprintf(text, sizeof text, "*color1: #%02x%02x%02x\n", c.r, c.g, c.b);
        ASSERT_TRUE(schemeColours(text, out, reason)) << reason;
        const LookMaps maps = makeLookMaps(out.colours, out.kind);
        for (const std::string& map : maps.text) {
            int r, g, b, line = 0;
            for (const char* at = map.c_str(); std::sscanf(at, "%d %d %d", &r, &g, &b) == 3; ++line) {
                // Entry 0 is exempt in every map. In the second map only entries 35, 40, 43 and 53
                // are held to the limit. The map is recognised by its address, so the loop
                // variable has to stay a reference.
                const bool drawn =
                    line != 0 && (&map != &maps.text[1] || line == 40 || line == 43 || line == 53 || line == 35);
                if (drawn) {
                    EXPECT_GE(shownLuminance(Colour{uint8_t(r), uint8_t(g), uint8_t(b)}), 0.1) << line;
                }
                // Moves to the next row, which relies on every row, the last included, ending in a
                // newline. At the end of the text sscanf finds no numbers and the loop stops.
                at = std::strchr(at, '\n') + 1;
            }
            EXPECT_EQ(line, 256);
        }
    }
}

} // namespace
