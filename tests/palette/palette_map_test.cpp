// Palette map loader: the format's edge cases in one table, on files in a temporary directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "palette/palette_map.h"
#include "support/scratch_dir.h"

namespace {

// Not zero, so a loader that cleared entries instead of leaving them alone would be caught.
constexpr uint8_t UNTOUCHED = 0x2A;

// Colours as they are stored, after the file's numbers have been shifted right by two.
struct Entry {
    int index;
    uint8_t red, green, blue;
};

// In firstUntouched, 0 means that nothing may be written and 256 that the whole palette is filled.
struct LoaderCase {
    const char* name;
    bool createFile;
    std::string content;
    std::vector<Entry> expected;
    int firstUntouched; // entries from here on keep what they held
};

// The width must not be below the text's length: the subtraction is unsigned and would wrap to a
// huge size.
std::string padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// The values are multiples of four from 0 to 252, so the shift loses nothing and line i loads as i
// % 64.
std::string linesOfValues(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        const int v = (i % 64) * 4;
        text += std::to_string(v) + " " + std::to_string(v) + " " + std::to_string(v) + "\n";
    }
    return text;
}

// What linesOfValues should load as; the two must keep the same modulus.
std::vector<Entry> rampEntries(int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(i % 64);
        entries.push_back({i, v, v, v});
    }
    return entries;
}

// Numbers are cut to 16 signed bits, shifted right by two and cut to 8 bits: 70000 becomes 4464,
// then 1116, then 92. A number that a line lacks keeps its value from the line before. A read
// takes at most 79 characters, carriage returns not counted, so a 100-character line fills two
// entries and a 79-character one leaves its line feed to be read as an empty line. The Ctrl-Z
// literal is split because the digits after it would otherwise join the hex escape.
std::vector<LoaderCase> loaderCases() {
    return {
        {"ShiftedValues", true, "255 255 255\n0 128 3\n", {{0, 63, 63, 63}, {1, 0, 32, 0}}, 2},
        {"LowEightBitsOfTheShift", true, "256 -4 0\n", {{0, 64, 255, 0}}, 1},
        {"LowSixteenBitsOfTheNumber", true, "65536 65535 70000\n", {{0, 0, 255, 92}}, 1},
        {"TwoNumbersKeepTheThird", true, "40 80 120\n10 20\n", {{0, 10, 20, 30}, {1, 2, 5, 30}}, 2},
        {"EmptyLineRepeatsTheOneBefore",
         true,
         "40 80 120\n\n8 8 8\n",
         {{0, 10, 20, 30}, {1, 10, 20, 30}, {2, 2, 2, 2}},
         3},
        {"TextLineRepeatsTheOneBefore", true, "4 8 12\nhello\n", {{0, 1, 2, 3}, {1, 1, 2, 3}}, 2},
        {"CrLfSameAsLf", true, "40 80 120\r\n4 8 12\r\n", {{0, 10, 20, 30}, {1, 1, 2, 3}}, 2},
        {"SignsWhitespaceAndTrailingText", true, "  +8\t-8   16 junk 99\n", {{0, 2, 254, 4}}, 1},
        {"HundredCharLineCountsTwice",
         true,
         padded("40 80 120", 79) + padded("200 4 8", 21) + "\n4 4 4\n",
         {{0, 10, 20, 30}, {1, 50, 1, 2}, {2, 1, 1, 1}},
         3},
        {"SeventyNineCharLineLeavesAnEmptyLine",
         true,
         padded("40 80 120", 79) + "\n4 4 4\n",
         {{0, 10, 20, 30}, {1, 10, 20, 30}, {2, 1, 1, 1}},
         3},
        {"CarriageReturnsDoNotCount",
         true,
         padded("40 80 120", 60) + std::string(30, '\r') + "\n4 4 4\n",
         {{0, 10, 20, 30}, {1, 1, 1, 1}},
         2},
        {"TenLinesLeaveTheRest", true, linesOfValues(10), rampEntries(10), 10},
        {"LastLineWithoutLineFeed", true, "4 4 4\n8 8 8", {{0, 1, 1, 1}, {1, 2, 2, 2}}, 2},
        {"EmptyFile", true, "", {}, 0},
        {"CtrlZEndsTheFile",
         true,
         "4 4 4\n8 8 8\n\x1a"
         "12 12 12\n16 16 16\n",
         {{0, 1, 1, 1}, {1, 2, 2, 2}},
         2},
        {"CtrlZEndsALine", true, "4 4 4\n8 8\x1a 8\n12 12 12\n", {{0, 1, 1, 1}, {1, 2, 2, 1}}, 2},
        {"NoEntryPast255", true, linesOfValues(300), rampEntries(256), 256},
        {"MissingFileLoadsNothing", false, "", {}, 0},
    };
}

class PaletteMapLoaderTest : public ::testing::TestWithParam<LoaderCase> {
protected:
    // The files are opened by bare name, so the scratch directory has to be entered before a case
    // writes or loads one.
    void SetUp() override { scratch.enter(); }
    ScratchDir scratch;
};

// Checks three things per case: the entries loaded, the rest of the palette left as it was, and
// nothing written beyond it.
TEST_P(PaletteMapLoaderTest, LoadsAsTheFormatSays) {
    const LoaderCase& c = GetParam();
    const char* fileName = c.createFile ? "case.map" : "missing-palette.map";
    if (c.createFile) {
        // Binary mode keeps the carriage returns and Ctrl-Z exactly as given. The block closes the
        // stream, and so flushes it, before the loader opens the file.
        std::ofstream out(fileName, std::ios::binary);
        out << c.content;
    }
    // The second palette guards against any entry past 255.
    PaletteMap maps[2];
    std::memset(maps, UNTOUCHED, sizeof maps);
    loadPaletteMap(fileName, maps[0]);

    // An empty list is valid: the empty and the missing file rely on the byte checks below alone.
    for (const Entry& e : c.expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(maps[0].rgb[3 * e.index], e.red);
        EXPECT_EQ(maps[0].rgb[3 * e.index + 1], e.green);
        EXPECT_EQ(maps[0].rgb[3 * e.index + 2], e.blue);
    }
    // Three bytes per entry: after ten lines the check starts at byte 30.
    for (int i = 3 * c.firstUntouched; i < PALETTE_BYTES; ++i) ASSERT_EQ(maps[0].rgb[i], UNTOUCHED) << "byte " << i;
    for (int i = 0; i < PALETTE_BYTES; ++i) ASSERT_EQ(maps[1].rgb[i], UNTOUCHED) << "guard byte " << i;
}

// The case names become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(EdgeCases, PaletteMapLoaderTest, ::testing::ValuesIn(loaderCases()),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; });

// Plain indices are used on purpose of order: moving a row of DISPLAY_MODES fails here even if its
// file name is unchanged.
TEST(PaletteMaps, FileNamesFollowTheModes) {
    EXPECT_STREQ(DISPLAY_MODES[0].mapFile, "clouds.map");
    EXPECT_STREQ(DISPLAY_MODES[1].mapFile, "default.map");
    EXPECT_STREQ(DISPLAY_MODES[2].mapFile, "colshift.map");
}

// Filled with a nonzero byte first, since maps that were already zero would pass without any
// reset.
TEST(PaletteMaps, ResetClearsThem) {
    std::memset(paletteMaps, 7, sizeof paletteMaps);
    resetPaletteMaps();
    for (const PaletteMap& map : paletteMaps) {
        for (uint8_t b : map.rgb) ASSERT_EQ(b, 0);
    }
}

} // namespace
