// Map files: the current directory first, the built-in palettes otherwise.
#include "platform/dos/map_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "modes/display_modes.h"
#include "platform/dos/embedded_maps.h"
#include "support/scratch_dir.h"

namespace {

// Reads from the stream's present position until fread gives nothing, and leaves closing to the
// caller. Appending by count keeps zero bytes in the text. A read error ends the loop just as the
// end of the file does, so it shows up as missing text.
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
    // The map folders are pointed into the scratch directory, so map files the user or an
    // installation really has cannot change a result. The tests can then use relative names such
    // as "user/clouds.map" for the same folders.
    void SetUp() override {
        scratch.enter();
        dir = scratch.path();
        // Folders of the test's own, empty unless a test fills them.
        ASSERT_EQ(mkdir("user", 0700), 0);
        ASSERT_EQ(mkdir("installed", 0700), 0);
        setMapFolders(dir + "/user", dir + "/installed");
    }
    // The folders and the chosen look outlive the fixture, so they are put back here for whichever
    // test runs next in this process.
    void TearDown() override {
        setMapFolders(defaultUserMapFolder(), defaultInstalledMapFolder());
        chooseLook(CLASSIC_LOOK);
    }

    // What openMapFile gives for `name`, and what it said on standard error.
    static std::string openAndRead(const char* name, std::string& warnings) {
        // The capture covers openMapFile alone, so a warning has to be given at opening, not while
        // the text is read. It is ended before the null check, because an early return would
        // otherwise leave standard error captured. warnings is replaced on each call, not added
        // to.
        testing::internal::CaptureStderr();
        std::FILE* file = openMapFile(name);
        warnings = testing::internal::GetCapturedStderr();
        if (!file) return "(none)";
        std::string text = readAll(file);
        EXPECT_EQ(std::fclose(file), 0);
        return text;
    }

    // The built-in copy, read with nothing of that name in the directory.
    static std::string builtIn(const char* name) {
        // This is the ordinary search, so it yields the built-in copy only while the places
        // searched have no usable file of that name. With a look chosen it gives that look's
        // built-in copy.
        std::FILE* file = openMapFile(name);
        EXPECT_NE(file, nullptr) << name;
        if (!file) return "";
        std::string text = readAll(file);
        EXPECT_EQ(std::fclose(file), 0);
        return text;
    }

    ScratchDir scratch;
    std::string dir;
};

TEST_F(MapFilesTest, EveryShippedPaletteIsBuiltIn) {
    for (const char* name : {"clouds.map", "default.map", "colshift.map"}) {
        const std::string text = builtIn(name);
        // 256 lines of three values each, entry 0 the black background.
        size_t lines = 0;
        // The comparison adds 1 for each newline and 0 for any other character.
        for (char c : text) lines += c == '\n';
        EXPECT_EQ(lines, 256u) << name;
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The same idiom checks the warnings further down.
        EXPECT_EQ(text.rfind("0 0 0\n", 0), 0u) << name;
        EXPECT_EQ(text.find('\0'), std::string::npos) << name;
    }
}

TEST_F(MapFilesTest, AFileInTheCurrentDirectoryComesFirst) {
    { std::ofstream("clouds.map", std::ios::binary) << "1 2 3\r\n"; }
    std::FILE* file = openMapFile("clouds.map");
    ASSERT_NE(file, nullptr);
    // The CR is still there: the bytes are handed over as they stand, and line endings are left to
    // whoever parses them.
    EXPECT_EQ(readAll(file), "1 2 3\r\n");
    EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(MapFilesTest, ADirectoryOfThatNameFallsBackToTheBuiltInCopy) {
    // This has to be read before the directory is made, while the name is still free. On Linux a
    // directory can be opened for reading and fails only at the first read, so a successful fopen
    // would not be proof of a usable file.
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
    // The file is still there but can no longer be opened, so finding the name must not end the
    // search.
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
    // Writing to a stream opened for reading fails with EOF. The copy opened afterwards must still
    // match the first one, from its first byte.
    EXPECT_EQ(std::fputs("x", file), EOF);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(builtIn("default.map"), first);
}

TEST_F(MapFilesTest, NoCopyOfAnUnknownName) {
    EXPECT_EQ(openMapFile("other.map"), nullptr);
    EXPECT_EQ(openMapFile(""), nullptr);
    // Names are matched with their case, so the capitals find nothing. A caller has to be ready
    // for a null result.
    EXPECT_EQ(openMapFile("CLOUDS.MAP"), nullptr);
}

// 256 lines of "i i i".
std::string palette(const char* end = "\n") {
    std::string text;
    // The first line is "0 0 0", five characters and then the ending. The malformed cases below
    // count on that when they replace the first 5 characters or drop the first 6.
    for (int i = 0; i < 256; ++i) text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + end;
    return text;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(MapFilesTest, TheFirstFolderThatHasTheFileWins) {
    // The local variable hides the static function of the same name, hence the qualified call.
    const std::string builtIn = MapFilesTest::builtIn("clouds.map");
    // The order is the current directory, the user's folder, the installed folder, then the
    // built-in copy. Each file written below carries the name of its place, so the text read back
    // tells which one was used.
    const struct {
        bool here, user, installed;
        const char* expected;
    } cases[] = {
        {true, true, true, "here"},  {false, true, true, "user"},       {false, false, true, "installed"},
        {true, false, true, "here"}, {false, false, false, "built-in"},
    };
    for (const auto& c : cases) {
        // Files left by the row before would win over this row's, so the three places are cleared
        // first. unlink fails where there is no file, which does no harm.
        for (const char* folder : {".", "user", "installed"}) unlink((std::string(folder) + "/clouds.map").c_str());
        if (c.here) write("clouds.map", "1 1 1 here\n");
        if (c.user) write("user/clouds.map", "1 1 1 user\n");
        if (c.installed) write("installed/clouds.map", "1 1 1 installed\n");
        std::string warnings;
        const std::string text = openAndRead("clouds.map", warnings);
        EXPECT_EQ(text, std::string(c.expected) == "built-in" ? builtIn : "1 1 1 " + std::string(c.expected) + "\n")
            << c.expected;
    }
}

TEST_F(MapFilesTest, NoFoldersMeansTheCurrentDirectoryThenTheBuiltInCopy) {
    const std::string builtIn = MapFilesTest::builtIn("default.map");
    write("installed/default.map", "installed\n");
    // An empty string stands for no folder at all, so the search goes from the current directory
    // straight to the built-in copy.
    setMapFolders("", "");
    std::string warnings;
    EXPECT_EQ(openAndRead("default.map", warnings), builtIn);
    write("default.map", palette());
    EXPECT_EQ(openAndRead("default.map", warnings), palette());
    EXPECT_EQ(warnings, "");
}

TEST_F(MapFilesTest, TheUserFolderFollowsTheBaseDirectoryRules) {
    const char* const saved[] = {std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), std::getenv("XDG_STATE_HOME")};
    // setenv may invalidate the pointers from getenv, so the values are copied; saved then only
    // tells which variables were set.
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    // An empty or relative XDG_CONFIG_HOME counts as unset, and the folder under HOME is used.
    // With HOME unset or empty as well there is no folder, and the answer is an empty string.
    const struct {
        const char* config;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/kaleidoscope"},
        {nullptr, "/home/u", "/home/u/.config/kaleidoscope"},
        {"", "/home/u", "/home/u/.config/kaleidoscope"},
        {"relative/cfg", "/home/u", "/home/u/.config/kaleidoscope"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        if (c.config)
            setenv("XDG_CONFIG_HOME", c.config, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(defaultUserMapFolder(), c.folder) << (c.config ? c.config : "(unset)");
        // The state folder by the same rules, under its own variable.
        if (c.config)
            setenv("XDG_STATE_HOME", c.config, 1);
        else
            unsetenv("XDG_STATE_HOME");
        // The expected state folder is derived from the configuration one:
        // "/home/u/.config/kaleidoscope" becomes "/home/u/.local/state/kaleidoscope", the 9 being
        // the length of "/.config/". "/cfg/kaleidoscope" and the empty string hold no such part
        // and stay as they are.
        std::string state = c.folder;
        if (state.find("/.config/") != std::string::npos) state.replace(state.find("/.config/"), 9, "/.local/state/");
        EXPECT_EQ(userStateFolder(), state) << (c.config ? c.config : "(unset)");
    }
    // The names must follow the order of saved and keep. This has to happen in the test itself,
    // since TearDown asks for the default user folder, which depends on these variables. The
    // checks above are EXPECTs, so a failed one still gets here.
    for (int i = 0; i < 3; ++i) {
        const char* name = i == 0 ? "XDG_CONFIG_HOME" : i == 1 ? "HOME" : "XDG_STATE_HOME";
        if (saved[i])
            setenv(name, keep[i].c_str(), 1);
        else
            unsetenv(name);
    }
}

TEST_F(MapFilesTest, UserFoldersAreMadeOnTheWayOnlyTheUserMayEnter) {
    std::string why;
    ASSERT_TRUE(makeUserFolders(dir + "/a/b/c", why)) << why;
    // The second call finds the folders already made, and that counts as success.
    ASSERT_TRUE(makeUserFolders(dir + "/a/b/c", why)) << why;
    struct stat status;
    // This looks at a folder made on the way, not the last one, since the mode has to hold for the
    // parents too.
    ASSERT_EQ(stat("a/b", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    write("a/file", "x");
    EXPECT_FALSE(makeUserFolders(dir + "/a/file/d", why));
    // The message names the part of the path that is in the way, a/file, and not the whole path
    // that was asked for.
    EXPECT_EQ(why, dir + "/a/file is not a folder");
}

TEST_F(MapFilesTest, TheInstalledFolderIsBesideTheProgramsOwn) {
    char exe[PATH_MAX] = {};
    // readlink adds no terminating zero. The zeroed array and the one byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    // The first erase drops the program's name and the second the folder it is in: /x/bin/prog
    // becomes /x/bin and then /x, so the maps are expected in /x/share/kaleidoscope.
    folder.erase(folder.rfind('/'));
    folder.erase(folder.rfind('/'));
    EXPECT_EQ(defaultInstalledMapFolder(), folder + "/share/kaleidoscope");
}

struct MalformedCase {
    std::string text;
    const char* warning; // empty: none
};

TEST_F(MapFilesTest, AMalformedFileIsUsedAndWarnedAbout) {
    std::string long_line = palette();
    long_line.replace(long_line.find("\n5 5 5\n") + 1, 5, "5 5 5" + std::string(80, ' '));
    std::string nul = palette();
    nul[nul.find("\n7 7 7\n") + 3] = '\0';
    // A file may have CR LF endings, text after the third number, or lines past the 256th without
    // a warning, and a Ctrl-Z ends it. The row cut to 60 characters keeps ten lines of six,
    // entries 0 to 9, so the warning speaks of entries 10..255.
    const MalformedCase cases[] = {
        {palette(), ""},
        {palette("\r\n"), ""},
        {palette() + "extra lines after the 256th are never read\n", ""},
        {palette() + "\x1a" + "after a Ctrl-Z", ""},
        {"  0\t0 0 a comment\n" + palette().substr(6), ""},
        {"1 2\n" + palette(), "clouds.map: line 1 \"1 2\" is not three numbers 0..255; the clouds palette (key a)"},
        {palette().replace(0, 5, "256 0 0"), "line 1 \"256 0 0\" is not three numbers 0..255"},
        {palette().replace(0, 5, "-1 0 0"), "line 1 \"-1 0 0\" is not three numbers 0..255"},
        {palette().replace(0, 5, "0,0,0"), "line 1 \"0,0,0\" is not three numbers 0..255"},
        {palette().replace(0, 5, "00"), "line 1 \"00\" is not three numbers 0..255"},
        {"0 0 0\n\n" + palette(), "line 2 \"\" is not three numbers 0..255"},
        {long_line, "line 6 is longer than 79 characters, so it counts as two or more"},
        {nul, "line 8 \"7 \" is not three numbers 0..255"},
        {"oops\n1 2 3\n", "line 1 \"oops\" is not three numbers 0..255"},
        // Its first read is spaces; the second, the rest of the line, gives the colour.
        {std::string(79, ' ') + "5 5 5\n", "line 1 is longer than 79 characters"},
        {palette().substr(0, 60), "it has 10 lines, not 256 (entries 10..255 stay black)"},
    };
    for (const MalformedCase& c : cases) {
        write("clouds.map", c.text);
        std::string warnings;
        // Whatever the warning says, the file's own text comes back unchanged: a malformed palette
        // that still gives a colour is used.
        EXPECT_EQ(openAndRead("clouds.map", warnings), c.text) << c.warning;
        if (*c.warning == '\0') {
            EXPECT_EQ(warnings, "") << c.text.substr(0, 20);
        } else {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
            EXPECT_EQ(warnings.rfind("kaleidoscope: warning: ./clouds.map: ", 0), 0u) << warnings;
            EXPECT_NE(warnings.find("is read from it as it is\n"), std::string::npos) << warnings;
            // There is one warning per file even where several things are wrong: "oops\n1 2 3\n"
            // has a bad line and is also far too short.
            EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        }
    }
}

// A file that would give no colour at all, read by the loader's rules, is no
// palette: the next place's is used instead of a black one.
TEST_F(MapFilesTest, AFileThatGivesNoColourIsPassedOver) {
    std::string nonsense;
    for (int i = 0; i < 256; ++i) nonsense += "x\n";
    // The "\x1a" is split from "1 2 3" because \x would take the 1 as another hex digit, and the
    // row that starts with a zero byte needs its length, 8. In the last row 256 * 79 x's use up
    // the 256 reads of 79 characters, so the good "1 1 1" after them is never reached.
    const struct {
        std::string text;
        const char* trouble;
    } cases[] = {
        {"", "has no line"},
        {"\x1a"
         "1 2 3\n",
         "has no line"},
        {"\n\n\n", "has no line of numbers (line 1 is \"\")"},
        {"oops\nred green blue\r\n", "has no line of numbers (line 1 is \"oops\")"},
        {"\x89PNG\r\n\x1a\n", "has no line of numbers (line 1 is \"?PNG\")"},
        {std::string("\0 1 2 3\n", 8), "has no line of numbers"},
        // Only the first 256 reads count, whether lines or pieces of a long one.
        {nonsense + "1 1 1\n", "has no line of numbers (line 1 is \"x\")"},
        {std::string(256 * 79, 'x') + "1 1 1\n", "has no line of numbers"},
    };
    // A complete palette gives no warning of its own, so the single line counted below is about
    // the file passed over.
    write("installed/clouds.map", palette());
    for (const auto& c : cases) {
        write("clouds.map", c.text);
        std::string warnings;
        EXPECT_EQ(openAndRead("clouds.map", warnings), palette()) << c.trouble;
        EXPECT_EQ(warnings.rfind("kaleidoscope: warning: ./clouds.map " + std::string(c.trouble), 0), 0u) << warnings;
        EXPECT_NE(warnings.find(", so the clouds palette (key a) comes from " + dir + "/installed/clouds.map\n"),
                  std::string::npos)
            << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    }
    // Down to the copy built in; and in a look's folder, to the look's next place.
    unlink("installed/clouds.map");
    std::string warnings;
    EXPECT_EQ(openAndRead("clouds.map", warnings), MapFilesTest::builtIn("clouds.map"));
    EXPECT_NE(warnings.find("comes from the copy built into the program\n"), std::string::npos) << warnings;
    ASSERT_TRUE(chooseLook("ember"));
    // The useless clouds.map of the last row is still in the current directory, but a look does
    // not search there. The exact warning below, which names only the user's file, confirms it.
    const std::string builtInEmber = MapFilesTest::builtIn("clouds.map");
    for (const char* folder : {"user/looks", "user/looks/ember"}) ASSERT_EQ(mkdir(folder, 0700), 0);
    write("user/looks/ember/clouds.map", "no colour\n");
    EXPECT_EQ(openAndRead("clouds.map", warnings), builtInEmber);
    EXPECT_EQ(warnings, "kaleidoscope: warning: " + dir +
                            "/user/looks/ember/clouds.map has no line of numbers (line 1 is \"no colour\"), so the "
                            "clouds palette (key a) comes from the look ember built into the program\n");
}

TEST_F(MapFilesTest, TheShippedPalettesGiveNoWarning) {
    for (const char* name : {"clouds.map", "default.map", "colshift.map"}) {
        // The built-in text is fetched before write() creates the file, as arguments are evaluated
        // first. From the installed folder it then goes through the same checks as a user's file.
        write(std::string("installed/") + name, MapFilesTest::builtIn(name));
        std::string warnings;
        EXPECT_NE(openAndRead(name, warnings), "(none)");
        EXPECT_EQ(warnings, "") << name;
    }
}

// The built-in palettes are the display modes' map files, no more and no
// fewer (the build takes the list from the modes' table), and a warning
// names each palette by its mode and key.
TEST_F(MapFilesTest, EachDisplayModesPaletteIsBuiltInAndNamedInWarnings) {
    int builtInCount = 0;
    // The table ends with an entry whose name is null.
    for (const EmbeddedMap* map = embeddedMaps; map->name; ++map) ++builtInCount;
    EXPECT_EQ(builtInCount, DRAWING_MODE_COUNT);
    for (const DisplayModeRow& row : DISPLAY_MODES) {
        EXPECT_FALSE(MapFilesTest::builtIn(row.mapFile).empty()) << row.mapFile;
        // Two numbers are one too few, which is enough to bring out a warning that names the
        // palette, such as "the clouds palette (key a)".
        write(row.mapFile, "1 2\n");
        std::string warnings;
        openAndRead(row.mapFile, warnings);
        const std::string named = std::string("the ") + row.name + " palette (key " + static_cast<char>(row.key) + ")";
        EXPECT_NE(warnings.find(named), std::string::npos) << warnings;
    }
}

// Anything present under the name but unreadable is reported, a broken link included, whereas a
// name that is simply absent passes in silence. Opening the pipe in the ordinary blocking way
// would wait for a writer and hang the test. /proc/self/mem opens, but its first read is at
// address 0, which is not mapped.
TEST_F(MapFilesTest, WhatCannotBeReadIsPassedOverWithOneWarning) {
    const struct {
        const char* what;
        void (*make)(const char* path);
    } cases[] = {
        {"it is a directory", [](const char* path) { ASSERT_EQ(mkdir(path, 0700), 0); }},
        {"it is a named pipe", [](const char* path) { ASSERT_EQ(mkfifo(path, 0600), 0); }},
        {"it is a device", [](const char* path) { ASSERT_EQ(symlink("/dev/zero", path), 0); }},
        {"it is a broken link", [](const char* path) { ASSERT_EQ(symlink("no-such-file", path), 0); }},
        // A regular file whose first read fails.
        {"Input/output error", [](const char* path) { ASSERT_EQ(symlink("/proc/self/mem", path), 0); }},
    };
    for (const auto& c : cases) {
        c.make("colshift.map");
        write("installed/colshift.map", palette());
        std::string warnings;
        EXPECT_EQ(openAndRead("colshift.map", warnings), palette()) << c.what;
        EXPECT_EQ(warnings, std::string("kaleidoscope: warning: ./colshift.map cannot be read (") + c.what +
                                "), so the colour-shift palette (key b) comes from " + dir +
                                "/installed/colshift.map\n");
        // With the installed copy gone too, the same unreadable entry has to lead to the built-in
        // palette.
        unlink("installed/colshift.map");
        EXPECT_EQ(openAndRead("colshift.map", warnings), MapFilesTest::builtIn("colshift.map"));
        EXPECT_NE(warnings.find("comes from the copy built into the program\n"), std::string::npos) << warnings;
        // rmdir removes the directory of the first row; the pipe and the links need unlink. The
        // name must be free before the next row makes its own.
        if (rmdir("colshift.map") != 0) unlink("colshift.map");
    }
}

TEST(LookNameTest, ANameIsNeverAPathNorAnOption) {
    // A look's name becomes a folder name under "looks", so separators and a leading dot are
    // refused, and so is a leading dash. Dots, dashes and underscores are accepted further in, as
    // in "my-look_2.1".
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"ember", true}, {"my-look_2.1", true}, {"Ocean", true}, {"", false},     {".", false},
        {"..", false},   {".hidden", false},    {"-x", false},   {"a/b", false},  {"../ember", false},
        {"a b", false},  {"café", false},       {"a\nb", false}, {"a\\b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLookName(c.name), c.plain) << c.name;
    // 64 characters is the longest name accepted.
    EXPECT_TRUE(isLookName(std::string(64, 'a')));
    EXPECT_FALSE(isLookName(std::string(65, 'a')));
}

TEST_F(MapFilesTest, TheLooksAreClassicThenEveryOtherOnceByName) {
    for (const char* folder :
         {"user/looks", "user/looks/zest", "user/looks/ember", "user/looks/.hidden", "user/looks/bad name",
          "installed/looks", "installed/looks/aqua", "user/looks/classic"}) {
        ASSERT_EQ(mkdir(folder, 0700), 0) << folder;
    }
    write("user/looks/afile", "not a folder\n");
    const std::vector<std::string> names = lookNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "classic");
    // classic stands first whatever its place in the alphabet, so the sorted part starts at the
    // second name.
    EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // No folder called mono is made here, so that name has to come from the looks built into the
    // program.
    for (const char* there : {"zest", "ember", "aqua", "mono"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), there), names.end()) << there;
    }
    for (const char* absent : {".hidden", "bad name", "afile"}) {
        EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "classic"), 1);

    // A refused name leaves the chosen look as it was, so chosenLook() still answers classic.
    EXPECT_FALSE(chooseLook("nothing"));
    EXPECT_FALSE(chooseLook("../user"));
    EXPECT_EQ(chosenLook(), "classic");
    // The folder of zest is empty, and the look can be chosen all the same; maps it lacks are
    // taken from classic.
    EXPECT_TRUE(chooseLook("zest"));
    EXPECT_EQ(chosenLook(), "zest");
}

TEST_F(MapFilesTest, ALooksMapComesFromItsFolderThenTheBuiltInLookThenClassic) {
    for (const char* folder :
         {"user/looks", "user/looks/ember", "installed/looks", "installed/looks/ember", "installed/looks/zest"}) {
        ASSERT_EQ(mkdir(folder, 0700), 0) << folder;
    }
    write("clouds.map", "1 1 1 here\n"); // the current directory is classic's first place, never a look's
    // This is read before a look is chosen, so it is classic's copy; the same call after
    // chooseLook gives ember's.
    const std::string builtInDefault = MapFilesTest::builtIn("default.map");
    ASSERT_TRUE(chooseLook("ember"));
    const std::string builtInEmber = MapFilesTest::builtIn("default.map");
    EXPECT_NE(builtInEmber, builtInDefault);
    EXPECT_EQ(builtInEmber.rfind("0 0 0\n", 0), 0u);

    std::string warnings;
    write("installed/looks/ember/clouds.map", "2 2 2 installed\n");
    EXPECT_EQ(openAndRead("clouds.map", warnings), "2 2 2 installed\n");
    // The installed file stays in place, so this shows that the user's folder is searched before
    // it.
    write("user/looks/ember/clouds.map", "3 3 3 user\n");
    EXPECT_EQ(openAndRead("clouds.map", warnings), "3 3 3 user\n");
    // The user's file that cannot be read: passed over, and said so.
    ASSERT_EQ(mkdir("user/looks/ember/default.map", 0700), 0);
    EXPECT_EQ(openAndRead("default.map", warnings), builtInEmber);
    EXPECT_EQ(warnings, "kaleidoscope: warning: " + dir +
                            "/user/looks/ember/default.map cannot be read (it is a directory), so the default "
                            "palette (key c) comes from the look ember built into the program\n");

    // A look with no map of that name: classic's, from classic's places.
    ASSERT_TRUE(chooseLook("zest"));
    EXPECT_EQ(openAndRead("clouds.map", warnings), "1 1 1 here\n");
    // Only the beginning is compared: the one-line file from the current directory is itself too
    // short for a palette and brings a warning of its own after this one.
    EXPECT_EQ(warnings.rfind("kaleidoscope: warning: the look zest has no clouds.map, so the clouds palette (key a) "
                             "is the classic look's\n",
                             0),
              0u)
        << warnings;
    // classic has no default.map in any folder here, so the search ends at classic's built-in copy
    // and not at that of the look chosen before.
    EXPECT_EQ(openAndRead("default.map", warnings), builtInDefault);
}

} // namespace
