// Screen PNG files: read back with libpng, failures leave nothing, bytes repeat.
#include "platform/media/png_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "support/scratch_dir.h"

namespace {

// Writes the screen with writeScreenPng, reads the file back through libpng and compares size,
// palette and pixel indices with what went in. The fixture fills pixels and dac before each test,
// and tests about colours overwrite dac before they write. DecodedPng keeps palette and indices
// apart instead of mixing them into colours, so a reordered palette shows even where the picture
// would look the same. The failure tests compare the whole message and then look for leftovers in
// the directory.
struct DecodedPng {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> pixels;
    bool hasTime = false;
};

// Expects a picture with one byte per pixel, as the indexed files here have. Returns false when
// the file cannot be opened or libpng reports an error; out may then be partly filled.
bool readPng(const std::string& path, DecodedPng& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so it has to be set before the first
    // read, and both the reader and the file are released here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, &out.colorType, &interlace, nullptr, nullptr);
    png_colorp palette = nullptr;
    int entries = 0;
    // The palette belongs to libpng and goes away with the read structure, so its entries are
    // copied.
    if (png_get_PLTE(png, info, &palette, &entries)) out.palette.assign(palette, palette + entries);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (png_uint_32 y = 0; y < out.height; ++y) png_read_row(png, &out.pixels[y * out.width], nullptr);
    png_read_end(png, info);
    // Asked after png_read_end, because a time chunk may also follow the pixel data.
    out.hasTime = png_get_valid(png, info, PNG_INFO_tIME) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// A file that cannot be opened gives an empty vector and no error, so callers that compare two
// files must rule out empty ones.
std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists names in the order the system returns them, unsorted. The tests expect at most one entry
// or look at each name alone, so the order does not matter. A directory that cannot be opened
// gives an empty list.
std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class PngFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every pixel differs from its neighbours, every DAC level appears.
        pixels.resize(FRAME_PIXELS);
        for (int i = 0; i < FRAME_PIXELS; ++i) {
            // A step to the right adds 7, a step down adds 640 * 7 + 1 = 4481, which is 129 modulo
            // 256.
            pixels[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + i / FRAME_WIDTH) & 0xFF);
        }
        // 5 and 64 share no factor, so the levels pass through all of 0..63 before they repeat: 60
        // is followed by 1.
        for (int i = 0; i < DAC_ENTRIES * 3; ++i) dac[i] = static_cast<uint8_t>((i * 5) % 64);
    }

    ScratchDir scratch;
    const std::string dir = scratch.path();
    std::vector<uint8_t> pixels;
    uint8_t dac[DAC_ENTRIES * 3] = {};
};

TEST_F(PngFileTest, ReadsBackAsIndexedScreenWithExpandedPalette) {
    const std::string path = dir + "/screen.png";
    std::string error;
    ASSERT_TRUE(writeScreenPng(path, pixels.data(), dac, error)) << error;
    EXPECT_EQ(error, "");

    DecodedPng png;
    ASSERT_TRUE(readPng(path, png));
    EXPECT_EQ(png.width, static_cast<png_uint_32>(FRAME_WIDTH));
    EXPECT_EQ(png.height, static_cast<png_uint_32>(FRAME_HEIGHT));
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    // A stored time would make two files of the same screen differ.
    EXPECT_FALSE(png.hasTime);
    ASSERT_EQ(png.palette.size(), static_cast<size_t>(DAC_ENTRIES));
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const png_color& c = png.palette[static_cast<size_t>(i)];
        EXPECT_EQ(c.red, expandDacLevel(dac[3 * i])) << i;
        EXPECT_EQ(c.green, expandDacLevel(dac[3 * i + 1])) << i;
        EXPECT_EQ(c.blue, expandDacLevel(dac[3 * i + 2])) << i;
    }
    EXPECT_TRUE(png.pixels == pixels);
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"screen.png"});
}

TEST_F(PngFileTest, AScaledPictureMakesEachPixelASquare) {
    // Both scales write to the same name, so the second picture also replaces the first.
    for (int scale : {2, 3}) {
        const std::string path = dir + "/scaled.png";
        std::string error;
        ASSERT_TRUE(writeScreenPng(path, pixels.data(), dac, error, scale)) << error;
        DecodedPng png;
        ASSERT_TRUE(readPng(path, png));
        ASSERT_EQ(png.width, static_cast<png_uint_32>(FRAME_WIDTH * scale));
        ASSERT_EQ(png.height, static_cast<png_uint_32>(FRAME_HEIGHT * scale));
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
        for (int y = 0; y < FRAME_HEIGHT * scale; ++y) {
            for (int x = 0; x < FRAME_WIDTH * scale; ++x) {
                // y / scale is rounded down before it is multiplied by the width: at scale 3, rows
                // 3 to 5 all read screen row 1. Writing the product first would pick wrong pixels.
                ASSERT_EQ(pixels[static_cast<size_t>(y / scale * FRAME_WIDTH + x / scale)],
                          png.pixels[static_cast<size_t>(y) * png.width + static_cast<size_t>(x)])
                    << "scale " << scale << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(PngFileTest, ThePaletteIsTheWindowsConversionOfEveryByte) {
    // Bytes with the top bits set too: a picture shows what the window shows.
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        // Red rises while green falls, so swapped channels are noticed: entry 200 has red 200 and
        // green 55.
        dac[3 * i] = static_cast<uint8_t>(i);
        dac[3 * i + 1] = static_cast<uint8_t>(255 - i);
        dac[3 * i + 2] = 0xFF;
    }
    const std::string path = dir + "/bytes.png";
    std::string error;
    ASSERT_TRUE(writeScreenPng(path, pixels.data(), dac, error)) << error;
    DecodedPng png;
    ASSERT_TRUE(readPng(path, png));
    ASSERT_EQ(png.palette.size(), static_cast<size_t>(DAC_ENTRIES));
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const png_color& c = png.palette[static_cast<size_t>(i)];
        const DacColour shown = dacColour(dac, i);
        EXPECT_EQ(c.red, shown.red) << i;
        EXPECT_EQ(c.green, shown.green) << i;
        // The six low bits of 0xFF are 63, which expands to the full 255.
        EXPECT_EQ(c.blue, 255) << i;
    }
}

TEST_F(PngFileTest, EverySixBitLevelExpandsToTheFullEightBitRange) {
    // Levels 0..63 in the red, green and blue of entries 0..63, reversed in
    // entries 64..127, checked against the rule written out by hand.
    for (int i = 0; i < 64; ++i) {
        for (int c = 0; c < 3; ++c) {
            dac[3 * i + c] = static_cast<uint8_t>(i);
            dac[3 * (64 + i) + c] = static_cast<uint8_t>(63 - i);
        }
    }
    const std::string path = dir + "/levels.png";
    std::string error;
    ASSERT_TRUE(writeScreenPng(path, pixels.data(), dac, error)) << error;
    DecodedPng png;
    ASSERT_TRUE(readPng(path, png));
    ASSERT_EQ(png.palette.size(), 256u);
    for (int v = 0; v < 64; ++v) {
        // The top two bits of the level fill the two new low bits: 32 gives 128 + 2 = 130, and 63
        // gives 252 + 3 = 255.
        const int expected = v * 4 + v / 16;
        EXPECT_EQ(png.palette[static_cast<size_t>(v)].red, expected) << v;
        EXPECT_EQ(png.palette[static_cast<size_t>(v)].blue, expected) << v;
        // The reversed half holds level 63 - i in entry 64 + i, so level v sits in entry 127 - v.
        EXPECT_EQ(png.palette[static_cast<size_t>(127 - v)].green, expected) << v;
    }
    EXPECT_EQ(png.palette[0].red, 0);
    EXPECT_EQ(png.palette[63].red, 255);
}

TEST_F(PngFileTest, SameScreenGivesTheSameBytes) {
    std::string error;
    ASSERT_TRUE(writeScreenPng(dir + "/a.png", pixels.data(), dac, error)) << error;
    ASSERT_TRUE(writeScreenPng(dir + "/b.png", pixels.data(), dac, error)) << error;
    const std::vector<char> a = fileBytes(dir + "/a.png");
    // Two files that could not be read would also compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == fileBytes(dir + "/b.png"));
}

TEST_F(PngFileTest, ReplacesAnExistingFileWhole) {
    const std::string path = dir + "/screen.png";
    { std::ofstream(path) << "old contents"; }
    std::string error;
    ASSERT_TRUE(writeScreenPng(path, pixels.data(), dac, error)) << error;
    DecodedPng png;
    ASSERT_TRUE(readPng(path, png));
    EXPECT_TRUE(png.pixels == pixels);
    // The temporary file took over the old name, so no second entry remains.
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"screen.png"});
}

TEST_F(PngFileTest, FailuresSayWhyAndLeaveNoFile) {
    struct FailureCase {
        std::string path;
        std::string reason;
    };
    // The cases fail at different points: /dev/full can be opened, but writing to it reports a
    // full device, while a missing directory already prevents the file from being created.
    const FailureCase cases[] = {
        {dir + "/missing/screen.png", "No such file or directory"},
        {dir, "Is a directory"},
        {"/dev/full", "No space left on device"},
        {"", "empty file name"},
    };
    for (const FailureCase& c : cases) {
        std::string error;
        EXPECT_FALSE(writeScreenPng(c.path, pixels.data(), dac, error)) << c.path;
        // The path stands in the message as given, so the empty name yields "cannot write : empty
        // file name".
        EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
    }
    EXPECT_TRUE(directoryEntries(dir).empty());
    // A device must survive the failure: had it been replaced or removed like a temporary file, it
    // would now be a regular file or gone.
    struct stat status;
    ASSERT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    for (const std::string& name : directoryEntries("/dev")) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
}

TEST_F(PngFileTest, ReadOnlyDirectoryIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    // Mode 0500 still allows entering and listing the directory, so it is the creation of a file
    // that fails.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    std::string error;
    EXPECT_FALSE(writeScreenPng(dir + "/screen.png", pixels.data(), dac, error));
    EXPECT_EQ(error, "cannot write " + dir + "/screen.png: Permission denied");
    // Write permission comes back here, as removing entries from the directory needs it.
    chmod(dir.c_str(), 0700);
    EXPECT_TRUE(directoryEntries(dir).empty());
}

} // namespace
