// The settings file: what it sets, what the command line keeps, what is refused.
#include "platform/cli/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives each test a temporary directory and a path in it where a settings file may be put. A test
// calls write() to fill that file, then apply() to parse a command line and merge the file under
// it, and compares the resulting Options. Messages land in the error and warning members, so they
// are read after the apply() call they belong to.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/settings_test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/kaleidoscope.conf";
    }
    void TearDown() override {
        // A test may leave a directory, a pipe or a link here instead of a file. rmdir takes an
        // empty directory; for the others unlink removes the entry itself, so a link goes and its
        // target stays. The folder can be removed only once this entry is gone.
        if (rmdir(path.c_str()) != 0) unlink(path.c_str());
        rmdir(dir.c_str());
    }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next line reads it. Opening truncates, so a second write replaces the first.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // The command line `args` parsed, then the file merged under it.
    SettingsOutcome apply(std::vector<std::string> args, Options& parsed) {
        args.insert(args.begin(), "kaleidoscope");
        std::vector<const char*> argv;
        // These pointers refer into args, so the program name has to be inserted before this loop:
        // a later change to the vector could leave them dangling.
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        std::string parseError;
        EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), parsed, parseError), ParseOutcome::Run)
            << parseError;
        return applySettingsFile(path, static_cast<int>(argv.size()), argv.data(), parsed, error, warning);
    }

    std::string dir;
    std::string path;
    std::string error;
    std::string warning;
};

TEST_F(SettingsTest, SettingsActAsTheirOptions) {
    // The text mixes the forms a line may take: a byte order mark, CR LF endings, an indented
    // comment, spaces round name and value, a capital in Off, and a last line with no newline.
    write("\xEF\xBB\xBF# my set-up\r\n"
          "\n"
          "  monitor = true  \r\n"
          "fullscreen=yes\n"
          "quiet = Off\n"
          "\t# indented comment\n"
          "gain = 2.5\n"
          "video-driver = wayland\n"
          "display = 2\n"
          "no-osd = 1");
    Options parsed;
    ASSERT_EQ(apply({}, parsed), SettingsOutcome::Applied) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(parsed.monitor);
    EXPECT_TRUE(parsed.fullscreen);
    EXPECT_FALSE(parsed.quiet);
    // The gain is held in 256ths: 2.5 * 256 = 640.
    EXPECT_EQ(parsed.gain, 640);
    EXPECT_TRUE(parsed.noOsd);
    EXPECT_EQ(parsed.videoDriver, "wayland");
    EXPECT_EQ(parsed.display, 2);
    EXPECT_FALSE(parsed.headless);
}

TEST_F(SettingsTest, TheCommandLineWins) {
    // A sound source on the command line sets aside the file's source even when it is of another
    // kind: --device Other with monitor = true leaves monitor false. --gain and --auto-gain
    // displace each other in the same way. Within the file, a later device line replaces an
    // earlier one.
    const struct {
        const char* file;
        std::vector<std::string> args;
        bool monitor;
        const char* device;
        const char* input;
        uint16_t gain;
        bool autoGain;
    } cases[] = {
        {"device = USB Mic: A\ndevice = Built-in Mic\n", {}, false, "Built-in Mic", "", 0, false},
        {"device = USB Mic\n", {"--device", "Other"}, false, "Other", "", 0, false},
        {"monitor = true\n", {"--device", "Other"}, false, "Other", "", 0, false},
        {"device = USB Mic\n", {"--monitor"}, true, "", "", 0, false},
        {"monitor = true\n", {"song.flac"}, false, "", "song.flac", 0, false},
        {"monitor = true\n", {"--headless", "--input", "a.wav"}, false, "", "a.wav", 0, false},
        {"gain = 2\n", {"--auto-gain"}, false, "", "", 0, true},
        {"auto-gain = true\n", {"--gain", "4"}, false, "", "", 1024, false},
        {"gain = 2\n", {"--gain", "0.5"}, false, "", "", 128, false},
        {"monitor = false\n", {}, false, "", "", 0, false},
    };
    for (const auto& c : cases) {
        write(c.file);
        Options parsed;
        ASSERT_EQ(apply(c.args, parsed), SettingsOutcome::Applied) << c.file << error;
        EXPECT_EQ(parsed.monitor, c.monitor) << c.file;
        EXPECT_EQ(parsed.device, c.device) << c.file;
        EXPECT_EQ(parsed.input, c.input) << c.file;
        EXPECT_EQ(parsed.gain, c.gain) << c.file;
        EXPECT_EQ(parsed.autoGain, c.autoGain) << c.file;
    }
}

// The window's and the sound card's settings are kept for the runs that have
// them: a headless run passes over them, as over a sound source, and its
// other settings still hold.
TEST_F(SettingsTest, AHeadlessRunPassesOverTheWindowAndSoundCardSettings) {
    for (const char* file :
         {"capture = pulse\nquiet = true\n", "display = 2\nquiet = true\n", "video-driver = x11\nquiet = true\n",
          "capture = sdl\ndisplay = 3\nvideo-driver = wayland\nmonitor = true\nquiet = true\n"}) {
        write(file);
        Options parsed;
        ASSERT_EQ(apply({"--headless", "--input", "a.wav"}, parsed), SettingsOutcome::Applied) << file << error;
        EXPECT_TRUE(parsed.headless) << file;
        EXPECT_TRUE(parsed.quiet) << file;
        EXPECT_EQ(parsed.display, 0) << file;
        EXPECT_EQ(parsed.videoDriver, "") << file;
        EXPECT_FALSE(parsed.monitor) << file;
        // The same file without --headless must set at least one of the three, which shows that
        // the settings were valid and that the headless run is what held them back.
        Options live;
        ASSERT_EQ(apply({"--input", "a.wav"}, live), SettingsOutcome::Applied) << file << error;
        EXPECT_TRUE(live.display != 0 || !live.videoDriver.empty() || !live.capture.empty()) << file;
    }
}

TEST_F(SettingsTest, ABadLineNamesTheFileAndTheLine) {
    const std::string known = settingNames();
    // Comments and blank lines count toward the line number, and a clash between two lines is
    // reported at the second. The zero-byte row passes its length, 13, since a plain literal would
    // end at the zero. "a\x01" is split from "b" because \x would take the b as another hex digit.
    // The oversized file has no line number, so its message goes on with a space after the colon.
    const struct {
        std::string file;
        std::string error; // after "PATH:"
    } cases[] = {
        {"# fine\nmonitr = true\n", std::string("2: unknown setting \"monitr\" (known: ") + known + ")"},
        {"input = song.flac\n", std::string("1: unknown setting \"input\" (known: ") + known + ")"},
        {"--monitor = true\n", std::string("1: unknown setting \"--monitor\" (known: ") + known + ")"},
        {"monitor\n", "1: not a \"name = value\" line: \"monitor\""},
        {"\xEF\xBB\xBFmonitr = 1\n", std::string("1: unknown setting \"monitr\" (known: ") + known + ")"},
        {"= true\n", "1: not a \"name = value\" line: \"= true\""},
        {"monitor = maybe\n", "1: monitor takes true or false, not \"maybe\""},
        {"fullscreen =\n", "1: fullscreen takes true or false, not \"\""},
        {"device =   \n", "1: device needs a value"},
        {"gain = 99\n", "1: option --gain needs a number from 0.25 to 16, not \"99\""},
        {"video-driver = kmsdrm\n", "1: option --video-driver needs wayland or x11, not \"kmsdrm\""},
        {"gain = 2 # louder\n", "1: option --gain needs a number from 0.25 to 16, not \"2 # louder\""},
        {"\n\ndevice = a\x01"
         "b\n",
         "3: the line holds a control character"},
        {std::string("device = a\0b\n", 13), "1: the line holds a control character"},
        {"monitor = true\ndevice = mic\n", "2: options --monitor and --device are two sound sources: choose one"},
        {"auto-gain = yes\ngain = 2\n", "2: options --gain and --auto-gain are two gains: choose one"},
        {std::string(70000, '#'), " longer than 64 KiB, which no settings file is"},
    };
    for (const auto& c : cases) {
        write(c.file);
        Options parsed;
        EXPECT_EQ(apply({}, parsed), SettingsOutcome::Misuse) << c.file.substr(0, 40);
        EXPECT_EQ(error, path + ":" + c.error);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// A file near the size limit, its contradiction far down: named at its line,
// and each line is checked once, against the command line, not again with
// every line before it.
TEST_F(SettingsTest, AContradictionOnALateLineIsNamed) {
    std::string file;
    for (int line = 1; line <= 7998; ++line) file += "quiet=1\n";
    file += "monitor=1\n#\ndevice=mic\nquiet=1\n";
    ASSERT_LE(file.size(), 64u * 1024);
    write(file);
    Options parsed;
    EXPECT_EQ(apply({"--fullscreen"}, parsed), SettingsOutcome::Misuse);
    EXPECT_EQ(error, path + ":8001: options --monitor and --device are two sound sources: choose one");
    // Cutting the last two lines removes the clash but keeps monitor=1, so the rest of the same
    // file must be accepted.
    file.resize(file.size() - std::string("device=mic\nquiet=1\n").size());
    write(file);
    EXPECT_EQ(apply({"--fullscreen"}, parsed), SettingsOutcome::Applied) << error;
    EXPECT_TRUE(parsed.monitor && parsed.quiet && parsed.fullscreen);
}

TEST_F(SettingsTest, NoFileIsNoSettings) {
    Options parsed;
    EXPECT_EQ(apply({"--fullscreen"}, parsed), SettingsOutcome::Applied);
    EXPECT_EQ(error, "");
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(parsed.fullscreen);
    write("");
    EXPECT_EQ(apply({}, parsed), SettingsOutcome::Applied);
    EXPECT_EQ(warning, "");
}

TEST_F(SettingsTest, WhatCannotBeReadIsWarnedAboutAndPassedOver) {
    const struct {
        const char* why;
        // An ordinary blocking open of the pipe would wait for a writer, and /dev/zero has no end,
        // so reading either like a regular file would hang this test.
        bool (*make)(const char* path);
    } cases[] = {
        {"it is a directory", [](const char* p) { return mkdir(p, 0700) == 0; }},
        {"it is a named pipe", [](const char* p) { return mkfifo(p, 0600) == 0; }},
        {"it is a device", [](const char* p) { return symlink("/dev/zero", p) == 0; }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.make(path.c_str())) << c.why;
        Options parsed;
        EXPECT_EQ(apply({"--quiet"}, parsed), SettingsOutcome::Applied) << c.why;
        EXPECT_EQ(warning, path + " cannot be read (" + c.why + "); no settings are used");
        EXPECT_TRUE(parsed.quiet);
        // The entry must go before the next row, whose mkfifo or symlink fails if the name is
        // taken.
        if (rmdir(path.c_str()) != 0) unlink(path.c_str());
    }
}

TEST(SettingsFileTest, LivesInTheUsersFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate what getenv returned; from here on, saved
    // only tells whether the variable was set.
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(settingsFilePath(), "/cfg/kaleidoscope/kaleidoscope.conf");
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
