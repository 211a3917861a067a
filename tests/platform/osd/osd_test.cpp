// The on-screen display's text and timing, and the window's title.
#include "platform/osd/osd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/keys/key_help.h"
#include "platform/text/quoted_text.h"

namespace {

// Drives the on-screen display through its calls and reads back the text, opacity and line counts
// it composes for a given moment. The display keeps state between calls: startOsd sets whether it
// is on, the source's name and whether that source is a device; the status, message and help calls
// change what is due, and frameAt composes a frame from it all. A test therefore calls startOsd
// before it asks for a frame or a title. Time is passed in as milliseconds, so no test has to
// wait.
std::string joined(const OsdLines& box) {
    std::string text;
    for (int i = 0; i < box.count; ++i) text += std::string(box.lines[i]) + "\n";
    return text;
}

// The program most tests show: 2000 is the trail's length in points, and 'b' the key named in
// brackets after the mode.
constexpr ProgramView COLSHIFT = {2, 2000, 0, false, "colour-shift", 'b'};
// Gain counts in 256ths, so 256 is 1.00x. Then come whether it is automatic, whether any sound has
// been read yet, and how many milliseconds of silence there have been.
constexpr LevelView UNITY = {256, false, true, 0};

// Starts from a new frame each time, so nothing seen in one comes from an earlier frame, only from
// the display's own state.
OsdFrame frameAt(Ticks ms, const ProgramView& program = COLSHIFT, const LevelView& level = UNITY) {
    OsdFrame frame;
    composeOsd(ms, program, level, frame);
    return frame;
}

TEST(OsdTest, StatusAfterAKeyShowsTheModeItsSettingsAndTheGainThenFades) {
    startOsd(true, "song.flac", false);
    // Starting the display shows nothing by itself; a status has to be asked for.
    EXPECT_FALSE(frameAt(0).any());
    osdShowStatus(1000);
    const OsdFrame shown = frameAt(1000);
    EXPECT_EQ(joined(shown.status), "colour-shift mode (b)\ntrail    2000 points\ncurve    sigmoid\n"
                                    "Up/Down  the trail length (F2)\ngain     1.00x\n");
    EXPECT_EQ(shown.status.opacity, 255);
    EXPECT_EQ(frameAt(2999).status.opacity, 255);
    // 2250 ms after the key is half way through the fade; the wide bounds only ask for something
    // near the middle, and the next test has the exact values.
    const uint8_t fading = frameAt(3250).status.opacity;
    EXPECT_GT(fading, 64);
    EXPECT_LT(fading, 192);
    EXPECT_EQ(frameAt(3500).status.count, 0);
    EXPECT_FALSE(frameAt(3600).any());
    // Another key shows it again, from the state as it then is.
    osdShowStatus(5000);
    // The status takes its text from the views given with the frame, not from the time of the key.
    // A gain of 1448 / 256 = 5.656 is shown as 5.66x.
    const OsdFrame clouds = frameAt(5000, ProgramView{0, 450, 1, true, "clouds", 'a'}, LevelView{1448, true, true, 0});
    EXPECT_EQ(joined(clouds.status), "clouds mode (a)\ntrail    450 points\ncurve    square root\n"
                                     "Up/Down  the curve (F3)\ngain     auto 5.66x\n");
    EXPECT_EQ(joined(frameAt(5000, ProgramView{1, 200, 0, false, "default", 'c'}).status).substr(0, 17),
              "default mode (c)\n");
}

TEST(OsdTest, TheStatusAndAMessageFadeOutFromFullToNothing) {
    // Milliseconds after the key or the message, and the box's opacity then.
    struct Step {
        Ticks after;
        int opacity;
    };
    // Full for 2000 ms, then a straight fade over 500 ms, rounded to the nearest: at 2100 ms 255 *
    // 400 / 500 = 204, at 2250 ms 127.5 becomes 128, and at 2499 ms 0.51 still gives 1.
    const Step steps[] = {{0, 255},   {1999, 255}, {2000, 255}, {2100, 204}, {2250, 128},
                          {2400, 51}, {2499, 1},   {2500, 0},   {9000, 0}};
    startOsd(true, "song.flac", false);
    const Ticks at = 10000;
    osdShowStatus(at);
    osdShowMessage("screenshot kaleidoscope-20260101-000000.png", at);
    for (const Step& s : steps) {
        const OsdFrame frame = frameAt(at + s.after);
        for (const OsdLines* box : {&frame.status, &frame.notice}) {
            // A box that has gone has no lines, and its opacity is then not looked at but counted
            // as 0.
            EXPECT_EQ(box->count == 0 ? 0 : box->opacity, s.opacity) << s.after << " ms after";
        }
    }
}

TEST(OsdTest, OffShowsNothingWhateverHappens) {
    startOsd(false, "Built-in Microphone", true);
    osdShowStatus(0);
    osdShowMessage("screenshot kaleidoscope-20260101-000000.png", 0);
    osdToggleHelp();
    // A minute of silence from a device would bring up the hint as well, so every kind of box is
    // due here and none may appear.
    EXPECT_FALSE(frameAt(100, COLSHIFT, LevelView{256, false, true, 60000}).any());
}

TEST(OsdTest, NoSoundHintAfterThreeSecondsOfSilenceFromADevice) {
    startOsd(true, "Monitor of Built-in Audio Analog Stereo", true);
    // One millisecond short of the limit; the hint is due at 3000 exactly.
    EXPECT_EQ(frameAt(10000, COLSHIFT, LevelView{256, false, true, 2999}).notice.count, 0);
    EXPECT_EQ(frameAt(10000, COLSHIFT, LevelView{256, false, false, 5000}).notice.count, 0); // nothing read yet
    const OsdFrame hint = frameAt(10000, COLSHIFT, LevelView{256, false, true, 3000});
    const std::string text = joined(hint.notice);
    // The name is cut to 31 characters and three dots, which with the 14 of "no sound from " makes
    // a line of 48. The tips follow on later lines, so only the start is compared.
    EXPECT_EQ(text.rfind("no sound from Monitor of Built-in Audio Analo...\n", 0), 0u) << text;
    for (const char* tip : {"--monitor", "--list-devices", "--gain"}) EXPECT_NE(text.find(tip), std::string::npos);
    EXPECT_EQ(hint.notice.opacity, 255);
    // A message goes first; the hint comes back after it.
    osdShowMessage("screenshot kaleidoscope-20260101-000000.png", 10000);
    EXPECT_EQ(joined(frameAt(10100, COLSHIFT, LevelView{256, false, true, 9000}).notice),
              "screenshot kaleidoscope-20260101-000000.png\n");
    // 2600 ms after the message its 2500 ms are over, and the silence still lasts, so the notice
    // box is free for the hint again.
    EXPECT_NE(joined(frameAt(12600, COLSHIFT, LevelView{256, false, true, 9000}).notice).find("no sound"),
              std::string::npos);
    // A long name is cut so that the line fits.
    startOsd(true, "alsa_input.usb-Some_Vendor_Very_Long_Device_Name_With_Serial_0123456789-00.analog-stereo", true);
    const std::string cut = frameAt(0, COLSHIFT, LevelView{256, false, true, 4000}).notice.lines[0];
    EXPECT_LE(cut.size(), 50u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // A file is silent because it is: no hint.
    startOsd(true, "quiet.wav", false);
    EXPECT_EQ(frameAt(0, COLSHIFT, LevelView{256, false, true, 60000}).notice.count, 0);
}

TEST(OsdTest, HelpCardTogglesAndNamesEveryKey) {
    startOsd(true, "", false);
    EXPECT_FALSE(osdHelpShown());
    osdToggleHelp();
    const OsdFrame frame = frameAt(0);
    EXPECT_EQ(frame.help.opacity, 255);
    const std::string card = joined(frame.help);
    // The single letters are looked for with the line break before them, or they would be found at
    // the end of any word. The title comes first, so even the top row has a break ahead of it.
    for (const char* key : {"\na ", "\nb ", "\nc ", "F1 ", "F2, F3 ", "Up, Down ", "Ctrl+Up, Ctrl+Down ",
                            "F11, Alt+Enter ", "F12 ", "Esc "}) {
        EXPECT_NE(card.find(key), std::string::npos) << key;
    }
    // A title, then each row of the keys' list: its keys, then its summary.
    ASSERT_EQ(frame.help.count, static_cast<int>(KEY_HELP_COUNT) + 1);
    for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
        const std::string line = frame.help.lines[i + 1];
        // The space after the keys keeps a short name such as F1 from passing on a row that begins
        // with F11 or F12.
        EXPECT_EQ(line.rfind(std::string(KEY_HELP[i].keys) + " ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(KEY_HELP[i].summary)), KEY_HELP[i].summary);
    }
    for (int i = 0; i < frame.help.count; ++i) EXPECT_LE(std::string(frame.help.lines[i]).size(), 50u);
    // The summaries start in one column, two spaces at least after every key.
    for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
        const std::string line = frame.help.lines[i + 1];
        const size_t at = line.size() - std::strlen(KEY_HELP[i].summary);
        // The line must end with its summary, so taking the summary's length off the line's gives
        // the column where it starts.
        EXPECT_EQ(at, static_cast<size_t>(keyHelpKeysWidth()) + 2) << line;
        EXPECT_EQ(line.substr(std::strlen(KEY_HELP[i].keys), 2), "  ") << line;
    }
    // The card covers the middle: the status waits until it is closed.
    osdShowStatus(0);
    // The status is held back, not dropped: it was asked for while the card was open, and its five
    // lines appear at the same moment once the card is closed.
    EXPECT_EQ(frameAt(0).status.count, 0);
    osdToggleHelp();
    EXPECT_EQ(frameAt(0).status.count, 5);
    EXPECT_EQ(frameAt(0).help.count, 0);
}

TEST(OsdTest, GainAndTitleTexts) {
    const struct {
        uint16_t gain;
        bool automatic;
        const char* text;
    } gains[] = {{256, false, "1.00x"},
                 {64, false, "0.25x"},
                 {4096, false, "16.00x"},
                 {362, false, "1.41x"},
                 {2896, true, "auto 11.31x"}};
    // Two decimals, rounded: 362 / 256 = 1.414 gives 1.41x, and 2896 / 256 = 11.3125 gives 11.31x.
    for (const auto& g : gains) {
        char text[32];
        formatGain(g.gain, g.automatic, text, sizeof text);
        EXPECT_STREQ(text, g.text);
    }
    char title[128];
    // The display is off here, yet the title is still made: it needs only the name given to
    // startOsd.
    startOsd(false, "song.flac", false);
    windowTitle(COLSHIFT, title, sizeof title);
    EXPECT_STREQ(title, "kaleidoscope - colour-shift mode - song.flac");
    windowTitle(ProgramView{0, 300, 0, false, "clouds", 'a'}, title, sizeof title);
    EXPECT_STREQ(title, "kaleidoscope - clouds mode - song.flac");
    // Without a mode name that part is left out together with its dash, and so is an empty source
    // name below.
    windowTitle(ProgramView{3, 0, 0, false, nullptr, 0}, title, sizeof title);
    EXPECT_STREQ(title, "kaleidoscope - song.flac");
    startOsd(true, "", true);
    windowTitle(ProgramView{1, 200, 0, false, "default", 'c'}, title, sizeof title);
    EXPECT_STREQ(title, "kaleidoscope - default mode");
    // A name that would set the terminal's title, ring, break the line or
    // turn the text around is shown escaped, as in every message.
    const struct {
        const char* name;
        const char* title;
    } names[] = {
        {"\x1b]0;owned\x07.wav", "kaleidoscope - \"\\x1b]0;owned\\x07.wav\""},
        {"two\nlines.wav", "kaleidoscope - \"two\\x0alines.wav\""},
        {"evil\xe2\x80\xae"
         "3pm.exe",
         "kaleidoscope - \"evil\\xe2\\x80\\xae3pm.exe\""},
        {"Caf\xc3\xa9.flac", "kaleidoscope - Caf\xc3\xa9.flac"},
    };
    // A name that needs escaping is also put in quotes, while plain UTF-8 such as an accented
    // letter passes unchanged and without them.
    for (const auto& n : names) {
        startOsd(false, n.name, false);
        windowTitle(ProgramView{3, 0, 0, false, nullptr, 0}, title, sizeof title);
        EXPECT_STREQ(title, n.title) << n.name;
    }
}

// A long name is cut where a character begins, never inside one: in the
// name the display keeps, in a title too long for its buffer and in the
// no-sound hint, whichever byte the cut falls on.
TEST(OsdTest, ALongNameIsCutBetweenCharacters) {
    // Characters of two, three and four bytes, each moved along by up to three leading letters, so
    // that a fixed cut falls on every byte of even the longest one.
    for (const char* character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"}) {
        for (size_t lead = 0; lead < 4; ++lead) {
            std::string name(lead, 'a');
            while (name.size() < 400) name += character;
            startOsd(true, name.c_str(), true);
            // The short buffer has room for 40 bytes and the ending zero. The title's text before
            // the name takes 35 of them, so the cut falls just inside the name.
            char title[256], shortTitle[41];
            windowTitle(ProgramView{3, 0, 0, false, nullptr, 0}, title, sizeof title);
            windowTitle(COLSHIFT, shortTitle, sizeof shortTitle);
            const std::string hint = frameAt(0, COLSHIFT, LevelView{256, false, true, 4000}).notice.lines[0];
            for (const std::string& text : {std::string(title), std::string(shortTitle), hint}) {
                // shownName escapes broken UTF-8, so text it returns unchanged holds no partial
                // character.
                EXPECT_EQ(shownName(text), text) << "cut inside a character: " << quoted(text, 300);
                // Shows that a cut really took place; otherwise the check above would prove
                // nothing.
                EXPECT_LT(text.size(), name.size());
            }
            EXPECT_GE(std::strlen(title), 150u);
            // Keeping a four-byte character whole may cost at most three bytes: 40 - 3 = 37. With
            // two leading letters the text stands at 37, and the next such character would need
            // 41.
            EXPECT_GE(std::strlen(shortTitle), 37u);
        }
    }
}

} // namespace
