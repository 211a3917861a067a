// Map files: the current directory first, the built-in palettes otherwise.
#include "platform/dos/map_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string readAll(std::FILE* file) {
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// Runs each test in an empty directory of its own, and goes back afterwards.
class MapFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        char pattern[] = "/tmp/map_files_test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(previous), 0);
        for (const char* name : {"clouds.map", "default.map", "colshift.map"}) {
            const std::string path = dir + "/" + name;
            if (rmdir(path.c_str()) != 0) unlink(path.c_str());
        }
        rmdir(dir.c_str());
    }

    // The built-in copy, read with nothing of that name in the directory.
    static std::string builtIn(const char* name) {
        std::FILE* file = openMapFile(name);
        EXPECT_NE(file, nullptr) << name;
        if (!file) return "";
        std::string text = readAll(file);
        EXPECT_EQ(std::fclose(file), 0);
        return text;
    }

    char previous[PATH_MAX] = {};
    std::string dir;
};

TEST_F(MapFilesTest, EveryShippedPaletteIsBuiltIn) {
    for (const char* name : {"clouds.map", "default.map", "colshift.map"}) {
        const std::string text = builtIn(name);
        // 256 lines of three values each, entry 0 the black background.
        size_t lines = 0;
        for (char c : text) lines += c == '\n';
        EXPECT_EQ(lines, 256u) << name;
        EXPECT_EQ(text.rfind("0 0 0\n", 0), 0u) << name;
        EXPECT_EQ(text.find('\0'), std::string::npos) << name;
    }
}

TEST_F(MapFilesTest, AFileInTheCurrentDirectoryComesFirst) {
    { std::ofstream("clouds.map", std::ios::binary) << "1 2 3\r\n"; }
    std::FILE* file = openMapFile("clouds.map");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "1 2 3\r\n");
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(MapFilesTest, AnEmptyFileInTheCurrentDirectoryIsStillUsed) {
    { std::ofstream("default.map"); }
    std::FILE* file = openMapFile("default.map");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "");
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(MapFilesTest, ADirectoryOfThatNameFallsBackToTheBuiltInCopy) {
    const std::string expected = builtIn("colshift.map");
    ASSERT_EQ(mkdir("colshift.map", 0700), 0);
    std::FILE* file = openMapFile("colshift.map");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), expected);
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(MapFilesTest, AnUnreadableFileFallsBackToTheBuiltInCopy) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    const std::string expected = builtIn("clouds.map");
    { std::ofstream("clouds.map") << "9 9 9\n"; }
    ASSERT_EQ(chmod("clouds.map", 0), 0);
    std::FILE* file = openMapFile("clouds.map");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), expected);
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(MapFilesTest, TheBuiltInCopyIsReadOnlyAndRereadable) {
    const std::string first = builtIn("default.map");
    std::FILE* file = openMapFile("default.map");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("x", file), EOF);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(builtIn("default.map"), first);
}

TEST_F(MapFilesTest, NoCopyOfAnUnknownName) {
    EXPECT_EQ(openMapFile("other.map"), nullptr);
    EXPECT_EQ(openMapFile(""), nullptr);
    EXPECT_EQ(openMapFile("CLOUDS.MAP"), nullptr);
}

} // namespace
