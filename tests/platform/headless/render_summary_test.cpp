// The line that says how a headless render ended.
#include "platform/headless/render_summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/text/quoted_text.h"
#include "support/scratch_dir.h"

namespace {

// Checks, by exact string, the text that closes a headless render: a frame count shown as a clock,
// the line for an interrupted render, the line for a finished one, and the printing of a file
// name. The clock text recurs inside both lines, and the escaping the last test pins also turns up
// in the interrupted line, so a change to either shows in several tests. Only the finished line is
// tested against real files.
TEST(RenderSummary, ClockTextRoundsDownToTheSecond) {
    const struct {
        // Sixty frames make a second and a begun second does not count: 60 * 3599 + 59 is one
        // frame short of the hour and still reads 59:59.
        uint64_t frames;
        const char* text;
    } cases[] = {{0, "0:00"},
                 {59, "0:00"},
                 {60, "0:01"},
                 {3599, "0:59"},
                 {3600, "1:00"},
                 {60 * 754, "12:34"},
                 {60 * 3599 + 59, "59:59"},
                 {60 * 3600, "1:00:00"},
                 {60 * (3 * 3600 + 62), "3:01:02"}};
    for (const auto& c : cases) EXPECT_EQ(clockText(c.frames), c.text) << c.frames;
}

TEST(RenderSummary, InterruptedLineSaysWhereTheRenderStoppedAndWhatTheFileHolds) {
    // 720 / 60 is 12 s, and 11100 / 60 is 185 s, or 3:05.
    EXPECT_EQ(interruptedLine({720, 11100}, "out.mp4"), "interrupted at 0:12 of 3:05: out.mp4 holds the first 0:12");
    // Length unknown (a stream cut off), no recording, nothing shown yet.
    EXPECT_EQ(interruptedLine({720, 0}, "out.y4m"), "interrupted at 0:12: out.y4m holds the first 0:12");
    EXPECT_EQ(interruptedLine({720, 11100}, ""), "interrupted at 0:12 of 3:05");
    EXPECT_EQ(interruptedLine({0, 60}, "a.y4m"), "interrupted at 0:00 of 0:01: a.y4m holds the first 0:00");
    // A name that could break the line is escaped.
    EXPECT_EQ(interruptedLine({60, 0}, "a\nb.y4m"), "interrupted at 0:01: \"a\\x0ab.y4m\" holds the first 0:01");
}

TEST(RenderSummary, WrittenLineGivesFileLengthAndSize) {
    ScratchDir dir;
    dir.enter();
    // The temporary stream closes at the semicolon, so all 2500 bytes are in the file before its
    // size is asked for.
    std::ofstream("out.y4m") << std::string(2500, 'x');
    std::ofstream("big.mp4") << std::string(1234567, 'x');
    // Units are decimal: 2500 bytes are 2.5 kB, and 1234567 round to 1.2 MB.
    EXPECT_EQ(writtenLine({300, 300}, "out.y4m"), "wrote out.y4m: 0:05, 2.5 kB");
    EXPECT_EQ(writtenLine({300, 300}, "big.mp4"), "wrote big.mp4: 0:05, 1.2 MB");
    // No such file is created here: for a numbered pattern the line gives the frame count in place
    // of a size.
    EXPECT_EQ(writtenLine({300, 300}, "frames/%05d.png"), "wrote frames/%05d.png: 0:05, 300 frames");
    // A pipe or a device has no size worth saying.
    EXPECT_EQ(writtenLine({300, 300}, "/dev/null"), "");
}

TEST(ShownName, PlainNamesAsTypedOthersEscaped) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"song.wav", "song.wav"},
        {"my music/Caf\xc3\xa9 \"live\".flac", "my music/Caf\xc3\xa9 \"live\".flac"},
        {"a\nb.wav", "\"a\\x0ab.wav\""},
        {"\x1b[2Jgone.wav", "\"\\x1b[2Jgone.wav\""},
        {"c1\xc2\x9b"
         "31m.wav",
         "\"c1\\xc2\\x9b31m.wav\""}, // C1 CSI, UTF-8 encoded
        {"bad\xff.wav", "\"bad\\xff.wav\""},
        {"overlong\xc0\xaf.wav", "\"overlong\\xc0\\xaf.wav\""},
        {"cut\xe2\x82", "\"cut\\xe2\\x82\""},
        {"del\x7f", "\"del\\x7f\""},
        // A right-to-left override: "evil\u202egnp.exe" would read as "evilexe.png".
        {"evil\xe2\x80\xae"
         "gnp.exe",
         "\"evil\\xe2\\x80\\xaegnp.exe\""},
        {"iso\xe2\x81\xa6x\xe2\x81\xa9.wav", "\"iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9.wav\""},
        {"mark\xe2\x80\x8f.wav", "\"mark\\xe2\\x80\\x8f.wav\""},
        {"dash\xe2\x80\x94.wav", "dash\xe2\x80\x94.wav"}, // an em dash is plain text
    };
    for (const auto& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.name;
}

} // namespace
