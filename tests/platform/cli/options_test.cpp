// The command line: accepted forms, what they set, and misuse.
#include "platform/cli/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of the parser leaves behind. The error text is kept beside the outcome so that a
// test expecting Run can print why the parser refused.
struct Parsed {
    ParseOutcome outcome;
    Options options;
    std::string error;
};

// Runs the parser on arguments given without the program name, which is put in front here as
// argv[0]. The list is taken by value because it is changed.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kaleidoscope");
    // The pointers refer to the strings in args, so they are gathered after the insert, which
    // moves the strings. The list must also stay unchanged until the parser returns.
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Parsed parsed;
    parsed.options.quiet = true; // must be reset by the parser
    // Unlike the argv of main, this array has no null pointer after the last argument, so the
    // count is the one thing that marks its end.
    parsed.outcome = parseOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.error);
    return parsed;
}

TEST(OptionsTest, NoArgumentsIsTheLiveMachineWithDefaults) {
    const Parsed p = parse({});
    ASSERT_EQ(p.outcome, ParseOutcome::Run);
    EXPECT_FALSE(p.options.headless);
    EXPECT_EQ(p.options.input, "");
    EXPECT_FALSE(p.options.monitor);
    EXPECT_EQ(p.options.device, "");
    EXPECT_FALSE(p.options.listDevices);
    EXPECT_EQ(p.options.keys, "");
    // -1 stands for no frame count given. It cannot be mistaken for a request, since --frames
    // accepts positive numbers only.
    EXPECT_EQ(p.options.frames, -1);
    EXPECT_EQ(p.options.dumpFrame, "");
    EXPECT_EQ(p.options.record, "");
    EXPECT_FALSE(p.options.stats);
    EXPECT_FALSE(p.options.fullscreen);
    // The helper set quiet to true before parsing, so false here shows that the parser starts from
    // fresh options and does not just add to what it was handed.
    EXPECT_FALSE(p.options.quiet);
}

TEST(OptionsTest, EveryOptionSetsItsField) {
    // All of these go together in one headless run, with each value in the argument after its
    // option. Flags such as --stats take none, so the argument after them is read as the next
    // option.
    const Parsed headless =
        parse({"--headless", "--input", "in.wav", "--keys", "0.5=c,1=up", "--frames", "120", "--dump-frame", "out.png",
               "--record", "out.y4m", "--stats", "--quiet", "--fullscreen"});
    ASSERT_EQ(headless.outcome, ParseOutcome::Run) << headless.error;
    EXPECT_TRUE(headless.options.headless);
    EXPECT_EQ(headless.options.input, "in.wav");
    EXPECT_EQ(headless.options.keys, "0.5=c,1=up");
    EXPECT_EQ(headless.options.frames, 120);
    EXPECT_EQ(headless.options.dumpFrame, "out.png");
    EXPECT_EQ(headless.options.record, "out.y4m");
    EXPECT_TRUE(headless.options.stats);
    EXPECT_TRUE(headless.options.quiet);
    EXPECT_TRUE(headless.options.fullscreen);

    // Listing the devices does not count as a second sound source, so it may stand beside
    // --monitor.
    const Parsed monitor = parse({"--monitor", "--list-devices"});
    ASSERT_EQ(monitor.outcome, ParseOutcome::Run) << monitor.error;
    EXPECT_TRUE(monitor.options.monitor);
    EXPECT_TRUE(monitor.options.listDevices);

    // The value holds spaces and a colon and must arrive whole: the parser does not split it.
    const Parsed device = parse({"--device=USB Audio: Mic"});
    ASSERT_EQ(device.outcome, ParseOutcome::Run) << device.error;
    EXPECT_EQ(device.options.device, "USB Audio: Mic");

    // A replay is a headless run without an input; a session is written live.
    const Parsed replay = parse({"--headless", "--replay", "run.session", "--record", "out.mp4"});
    ASSERT_EQ(replay.outcome, ParseOutcome::Run) << replay.error;
    EXPECT_EQ(replay.options.replay, "run.session");
    const Parsed session = parse({"--record-session", "run.session"});
    ASSERT_EQ(session.outcome, ParseOutcome::Run) << session.error;
    EXPECT_EQ(session.options.recordSession, "run.session");
}

TEST(OptionsTest, ValuesMayFollowAnEqualsSign) {
    // The name ends at the first equals sign, and everything after it is the value:
    // --input=a=b.wav gives "a=b.wav". A value joined this way may begin with a dash, as -x.PNG
    // does, and the .png ending is matched in either case. Leading zeros in a number are accepted,
    // so 007 is 7.
    const Parsed p =
        parse({"--headless", "--input=a=b.wav", "--keys=1==,2=,", "--frames=007", "--dump-frame=-x.PNG", "--record=-"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_EQ(p.options.input, "a=b.wav");
    EXPECT_EQ(p.options.keys, "1==,2=,");
    EXPECT_EQ(p.options.frames, 7);
    EXPECT_EQ(p.options.dumpFrame, "-x.PNG");
    // A single dash is an ordinary value here, not the start of an option.
    EXPECT_EQ(p.options.record, "-");
}

TEST(OptionsTest, TheLastOfARepeatedOptionWins) {
    // Repeating --input replaces the earlier value. That differs from two bare file names, or a
    // bare name beside --input, which the misuse table below expects to be refused.
    const Parsed p = parse({"--input", "a.wav", "--input", "b.wav"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_EQ(p.options.input, "b.wav");
}

TEST(OptionsTest, LiveMachineTakesAnInputFile) {
    // Neither --input nor --dump-frame switches to the headless machine; only --headless does
    // that.
    const Parsed p = parse({"--input", "song.flac", "--dump-frame", "last.png"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_FALSE(p.options.headless);
    EXPECT_EQ(p.options.input, "song.flac");
}

TEST(OptionsTest, ALoneFileNameIsTheInput) {
    // A bare argument may stand before, between or after options. After "--" nothing is read as an
    // option any more, so "--help" and "-h" become file names there. A single "-" is an input both
    // on its own and as the value of --input.
    const struct {
        std::vector<std::string> args;
        const char* input;
    } cases[] = {
        {{"song.flac"}, "song.flac"},
        {{"--fullscreen", "my song.flac", "--quiet"}, "my song.flac"},
        {{"-"}, "-"},
        {{"--input", "-"}, "-"},
        {{"--", "--help"}, "--help"},
        {{"--quiet", "--", "-h"}, "-h"},
        {{"--headless", "--frames", "3", "a.wav"}, "a.wav"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.outcome, ParseOutcome::Run) << c.input << ": " << p.error;
        EXPECT_EQ(p.options.input, c.input);
    }
    // "--" with nothing after it is no error and leaves the input empty, as if no argument had
    // been given.
    EXPECT_EQ(parse({"--"}).outcome, ParseOutcome::Run);
    EXPECT_EQ(parse({"--"}).options.input, "");
}

TEST(OptionsTest, HelpAndVersionAnswerWhateverFollows) {
    EXPECT_EQ(parse({"--help"}).outcome, ParseOutcome::Help);
    EXPECT_EQ(parse({"--version"}).outcome, ParseOutcome::Version);
    EXPECT_EQ(parse({"-h"}).outcome, ParseOutcome::Help);
    EXPECT_EQ(parse({"-V"}).outcome, ParseOutcome::Version);
    // Arguments are read from left to right and the first request for help or version ends the
    // reading, so the unknown option behind it is never reported.
    EXPECT_EQ(parse({"song.wav", "-V", "--bogus"}).outcome, ParseOutcome::Version);
    // --headless without an input would be misuse, but checks between options come after the
    // reading, and --help has ended the run before them.
    EXPECT_EQ(parse({"--headless", "--help", "--bogus"}).outcome, ParseOutcome::Help);
    EXPECT_EQ(parse({"--version", "--help"}).outcome, ParseOutcome::Version);
    // An unknown option in front of --help is met first, so it decides the outcome. This is the
    // reverse of the case above.
    EXPECT_EQ(parse({"--bogus", "--help"}).outcome, ParseOutcome::Misuse);
}

TEST(OptionsTest, TextsDescribeTheProgram) {
    // rfind with position 0 can match at the very start only, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(std::string(VERSION_TEXT).rfind("kaleidoscope ", 0), 0u);
    EXPECT_GT(std::string(VERSION_TEXT).size(), std::string("kaleidoscope ").size());
    // The usage line must stay a single line; the longer help comes from helpText().
    EXPECT_EQ(std::string(USAGE_LINE).find('\n'), std::string::npos);
    const std::string help = helpText();
    // The list holds keys of the running program as well as options, so the help must describe
    // both.
    for (const char* option : {"--headless",   "--input",   "--monitor",    "--device",  "--list-devices",
                               "--keys",       "--frames",  "--dump-frame", "--record",  "--stats",
                               "--fullscreen", "--quiet",   "--help",       "--version", "Esc",
                               "F11",          "Alt+Enter", "F12",          "F2",        "F3"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // The mode keys in the order a, b, c, each with its mode's name.
    const size_t a = help.find("  a    "), b = help.find("  b    "), c = help.find("  c    ");
    ASSERT_NE(a, std::string::npos);
    // npos is the largest size_t, so a missing "b" would pass this line but fail the next one,
    // where b must be less than c. Together with the check that c is not npos, this proves that
    // all three keys are present and in order.
    EXPECT_LT(a, b);
    ASSERT_LT(b, c);
    ASSERT_NE(c, std::string::npos);
    EXPECT_NE(help.find("clouds", a), std::string::npos);
    // The name must appear after "b" and before "c", so it belongs to the "b" entry. If it were
    // missing, npos would not be less than c.
    EXPECT_LT(help.find("colour-shift", b), c);
    EXPECT_NE(help.find("default", c), std::string::npos);
}

// Every option's help begins at one column, at least two spaces after its
// name or on the lines under a name too long for that, and no line of
// --help runs past 80 columns.
TEST(OptionsTest, HelpKeepsItsColumns) {
    constexpr size_t COLUMN = 24;
    std::istringstream text(helpText());
    std::string line;
    // inOptions is true from the "usage:" line until "Settings:". helpDue is true after a line
    // holding a name alone, until the help for that name is found.
    bool inOptions = false, helpDue = false;
    while (std::getline(text, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("usage:", 0) == 0) inOptions = true;
        if (line.rfind("Settings:", 0) == 0) inOptions = false;
        // Blank lines and headings have no columns to check, but they end an entry. A name still
        // waiting for its help at this point has none.
        if (!inOptions || line.empty() || line[0] != ' ') {
            EXPECT_FALSE(helpDue) << "no help under the name before " << line;
            continue;
        }
        // Two spaces and a dash mark a line that begins an option. Other indented lines inside the
        // options continue the help of the one before.
        const bool name = line.rfind("  -", 0) == 0;
        // The search starts at 2 to pass over the indent. A further pair of spaces would be the
        // gap before the help, so finding none means the name fills the line.
        if (name && line.find("  ", 2) == std::string::npos) {
            // The name alone: its help on the next line.
            EXPECT_FALSE(helpDue) << line;
            helpDue = true;
            continue;
        }
        // An ASSERT, because the lines below index the text at column 24 and must not run past its
        // end.
        ASSERT_GT(line.size(), COLUMN) << line;
        // On a name line, columns 22 and 23 must be blank, which is the gap of two spaces. On a
        // continuation line, all of columns 0 to 23 must be blank.
        const size_t gap = name ? 2 : COLUMN;
        EXPECT_EQ(line.substr(COLUMN - gap, gap), std::string(gap, ' ')) << line;
        EXPECT_NE(line[COLUMN], ' ') << line;
        // When help is due, the next line must continue the entry. Another name with its own help
        // would leave the earlier one without any.
        if (helpDue) {
            EXPECT_FALSE(name) << "no help under the name before " << line;
        }
        helpDue = false;
    }
}

// One command line that must be refused, without the program name, and the exact message expected
// for it. The message is compared by content, because the parser's error is a std::string.
struct MisuseCase {
    std::vector<std::string> args;
    const char* error;
};

// Compares whole messages, so any change of wording in the parser has to be made here too. The
// rows cover unknown names, missing or unwanted values, malformed numbers and options that exclude
// each other.
TEST(OptionsTest, MisuseSaysWhatIsWrong) {
    // Some rows fix which fault is named when several could be. "99999999999999999999x" is called
    // no number rather than too large, so the digits are checked before the size.
    // 9223372036854775808 is one above the largest int64_t, and 18446744073709551616 is 2 to the
    // power 64, which would wrap to 0 in 64 bits. After --frames, "-5" is taken as the value, but
    // "--keys" is not. Short options cannot be joined, so "-hV" is unknown as a whole, and long
    // names must match in case.
    const MisuseCase cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-hV"}, "unknown option \"-hV\""},
        {{"--Input", "a.wav"}, "unknown option \"--Input\""},
        {{"a.wav", "b.wav"},
         "several inputs are for a headless --record, one video each (add --headless --record 'videos/{name}.mp4')"},
        {{"--", "a.wav", "--", "b.wav"},
         "several inputs are for a headless --record, one video each (add --headless --record 'videos/{name}.mp4')"},
        {{"a.wav", "--input", "b.wav"}, "option --input and the file \"a.wav\" are two inputs: choose one"},
        {{"a.wav", "--monitor"}, "option --monitor and --input are two sound sources: choose one"},
        {{""}, "unexpected argument \"\""},
        {{"--input"}, "option --input needs a value"},
        {{"--input="}, "option --input needs a value"},
        {{"--input", "--headless"}, "option --input needs a value"},
        {{"--device"}, "option --device needs a value"},
        {{"--record"}, "option --record needs a value"},
        {{"--dump-frame"}, "option --dump-frame needs a value"},
        {{"--stats=yes"}, "option --stats takes no value"},
        {{"--headless=1", "--input", "a.wav"}, "option --headless takes no value"},
        {{"--headless"}, "option --headless needs --input FILE"},
        {{"--headless", "--frames", "5"}, "option --headless needs --input FILE"},
        {{"--headless", "--input", "a.wav", "--frames"}, "option --frames needs a value"},
        {{"--headless", "--input", "a.wav", "--frames", "0"},
         "option --frames needs a positive whole number of frames, not \"0\""},
        // A negative number is the value, and what is wrong with it is said.
        {{"--headless", "--input", "a.wav", "--frames", "-5"},
         "option --frames needs a positive whole number of frames, not \"-5\""},
        {{"--headless", "--input", "a.wav", "--frames", "-1"},
         "option --frames needs a positive whole number of frames, not \"-1\""},
        {{"--headless", "--input", "a.wav", "--keys", "-0=a"},
         "option --keys: bad key script item 1 \"-0=a\": bad time \"-0\" (seconds: digits, optionally '.' and more "
         "digits)"},
        {{"--headless", "--input", "a.wav", "--frames", "--keys"}, "option --frames needs a value"},
        {{"--headless", "--input", "a.wav", "--frames=-5"},
         "option --frames needs a positive whole number of frames, not \"-5\""},
        {{"--headless", "--input", "a.wav", "--frames", "+5"},
         "option --frames needs a positive whole number of frames, not \"+5\""},
        {{"--headless", "--input", "a.wav", "--frames", "1.5"},
         "option --frames needs a positive whole number of frames, not \"1.5\""},
        {{"--headless", "--input", "a.wav", "--frames", "12x"},
         "option --frames needs a positive whole number of frames, not \"12x\""},
        {{"--headless", "--input", "a.wav", "--frames", " 12"},
         "option --frames needs a positive whole number of frames, not \" 12\""},
        {{"--headless", "--input", "a.wav", "--frames", "9223372036854775808"},
         "option --frames: \"9223372036854775808\" is too large (at most 9223372036854775807)"},
        {{"--headless", "--input", "a.wav", "--frames", "18446744073709551616"},
         "option --frames: \"18446744073709551616\" is too large (at most 9223372036854775807)"},
        {{"--headless", "--input", "a.wav", "--frames", "99999999999999999999x"},
         "option --frames needs a positive whole number of frames, not \"99999999999999999999x\""},
        {{"--headless", "--input", "a.wav", "--keys", "1=up,2=foo"},
         "option --keys: bad key script item 2 \"2=foo\": unknown key name \"foo\""},
        {{"--keys", "1=a"}, "option --keys is for the headless machine only (add --headless --input FILE)"},
        {{"--input", "a.wav", "--frames", "10"},
         "option --frames is for the headless machine only (add --headless --input FILE)"},
        {{"--headless", "--input", "a.wav", "--monitor"},
         "option --monitor needs an audio device, which --headless has not"},
        {{"--headless", "--input", "a.wav", "--device", "mic"},
         "option --device needs an audio device, which --headless has not"},
        {{"--headless", "--input", "a.wav", "--list-devices"},
         "option --list-devices needs an audio device, which --headless has not"},
        {{"--input", "a.wav", "--monitor"}, "option --monitor and --input are two sound sources: choose one"},
        {{"--device", "mic", "--input", "a.wav"}, "option --device and --input are two sound sources: choose one"},
        {{"--monitor", "--device", "mic"}, "options --monitor and --device are two sound sources: choose one"},
        {{"--dump-frame", "shot"}, "option --dump-frame needs a file name ending in .png, not \"shot\""},
        {{"--dump-frame", ".png"}, "option --dump-frame needs a file name ending in .png, not \".png\""},
        {{"--input=a\nb", "x"}, "option --input and the file \"x\" are two inputs: choose one"},
        {{"--headless", "--record", "{name}.y4m", "bad\narg.wav", "x/bad\narg.flac"},
         "inputs \"bad\\x0aarg.wav\" and \"x/bad\\x0aarg.flac\" have the same name \"bad\\x0aarg\": their videos "
         "would be one file"},
        {{"--input=a.wav", "bad\narg"}, "option --input and the file \"bad\\x0aarg\" are two inputs: choose one"},
        {{"--=x"}, "unknown option \"--\""},
        {{"--gain", "-.5"}, "option --gain needs a number from 0.25 to 16, not \"-.5\""},
        {{"--headless", "--input", "a.wav", "--record", "a.y4m", "--to", "1:2:3:4"},
         "option --to needs a time in seconds or as M:SS (e.g. 90, 1:30.5), not \"1:2:3:4\""},
        {{"--help=1"}, "option --help takes no value"},
        {{"--headless", "--input", "a.wav", "--record", "a.y4m", "--from", "5", "--to", "5"},
         "option --to needs a time after --from (and after 0)"},
        {{"--headless", "--input", "a.wav", "--video-size", "640x480"}, "option --video-size is for --record"},
        {{"--headless", "--replay", "r.session", "--input", "a.wav"},
         "options --replay and --input are two sound sources: choose one"},
        {{"--headless", "--replay", "r.session", "--keys", "1=a"},
         "option --keys is not for --replay: the session holds the keys and the end"},
        {{"--headless", "--replay", "r.session", "--frames", "5"},
         "option --frames is not for --replay: the session holds the keys and the end"},
        {{"--headless", "--replay", "r.session", "--record-session", "s.session"},
         "option --record-session needs an audio device, which --headless has not"},
    };
    for (const MisuseCase& c : cases) {
        const Parsed p = parse(c.args);
        // Joins the arguments for the failure messages, since rows are otherwise hard to tell
        // apart. The checks are EXPECTs, so one failing row does not hide the rest.
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(p.outcome, ParseOutcome::Misuse) << shown;
        EXPECT_EQ(p.error, c.error) << shown;
        // A message must fit on one line even if an argument holds a line break. The rows with
        // "\n" in a file name expect it to be written as \x0a.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << shown;
    }
}

TEST(OptionsTest, HugeFrameCountsThatFitAreAccepted) {
    // The largest int64_t is the upper limit and is itself allowed. The misuse table above holds
    // the next number up, which is refused.
    const Parsed p = parse({"--headless", "--input", "a.wav", "--frames", "9223372036854775807"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_EQ(p.options.frames, INT64_MAX);
}

// --gain takes a decimal from 0.25 to 16, kept in 1/256 steps; --auto-gain
// and --no-osd are flags; a gain and the automatic gain exclude each other.
TEST(OptionsTest, GainAndDisplayOptions) {
    // The stored gain is the value times 256, rounded to the nearest step: 2.5 gives 640, and
    // 1.0039 gives 256.998 and so 257. 1.00000001 is too close to 1 to reach the next step and
    // stays 256. Digits may be left out on one side of the point, so ".5" and "3." are both
    // numbers.
    const struct {
        const char* value;
        uint16_t gain;
    } gains[] = {{"1", 256},  {"0.25", 64}, {"16", 4096},    {"16.0", 4096}, {"2.5", 640},
                 {".5", 128}, {"3.", 768},  {"1.0039", 257}, {"0007", 1792}, {"1.00000001", 256}};
    for (const auto& c : gains) {
        const Parsed p = parse({"--gain", c.value});
        ASSERT_EQ(p.outcome, ParseOutcome::Run) << c.value << ": " << p.error;
        EXPECT_EQ(p.options.gain, c.gain) << c.value;
        EXPECT_FALSE(p.options.autoGain);
    }
    const Parsed flags = parse({"--headless", "--input", "a.wav", "--auto-gain", "--no-osd"});
    ASSERT_EQ(flags.outcome, ParseOutcome::Run) << flags.error;
    EXPECT_TRUE(flags.options.autoGain);
    EXPECT_TRUE(flags.options.noOsd);
    // 0 means that no gain was given. It cannot come from --gain, whose smallest value, 0.25, is
    // stored as 64.
    EXPECT_EQ(flags.options.gain, 0);
    const Parsed none = parse({});
    EXPECT_EQ(none.options.gain, 0);
    EXPECT_FALSE(none.options.autoGain || none.options.noOsd);

    // The range is checked on the number as typed, before rounding to steps: 0.2499 is 63.97 steps
    // and would round to 64, and 16.0000001 would round to 4096, yet both are refused. Exponents,
    // a plus sign and leading spaces are not accepted either.
    for (const char* bad : {"0.2", "0.2499", "16.01", "17", "0", "abc", "1e1", "1.2.3", ".", "+2", "2x", " 2",
                            "16.0000001", "99999999999999999999"}) {
        // The equals form ties the text to --gain whatever it begins with, so each failure is
        // about the number and not about a missing value.
        const Parsed p = parse({std::string("--gain=") + bad});
        EXPECT_EQ(p.outcome, ParseOutcome::Misuse) << bad;
        EXPECT_EQ(p.error, std::string("option --gain needs a number from 0.25 to 16, not \"") + bad + "\"") << bad;
    }
    // The conflict between the two gains is found in either order and gives the same message. "-2"
    // in an argument of its own is read as the value of --gain, so the complaint is about its
    // range, not about an unknown option.
    const MisuseCase cases[] = {
        {{"--gain"}, "option --gain needs a value"},
        {{"--gain", "-2"}, "option --gain needs a number from 0.25 to 16, not \"-2\""},
        {{"--auto-gain=1"}, "option --auto-gain takes no value"},
        {{"--no-osd=yes"}, "option --no-osd takes no value"},
        {{"--gain", "2", "--auto-gain"}, "options --gain and --auto-gain are two gains: choose one"},
        {{"--auto-gain", "--gain", "2"}, "options --gain and --auto-gain are two gains: choose one"},
    };
    for (const MisuseCase& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, ParseOutcome::Misuse) << c.args[0];
        EXPECT_EQ(p.error, c.error) << c.args[0];
    }
    const std::string help = helpText();
    // F1 and Ctrl+Up are keys, not options; the help has to name them as well.
    for (const char* text : {"--gain", "--auto-gain", "--no-osd", "F1", "Ctrl+Up"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

// The window's system (wayland or x11 by name) and its display (1 to 99;
// whether it is there is asked of the window system), for a window only.
TEST(OptionsTest, WindowOptions) {
    for (const char* driver : {"wayland", "x11"}) {
        const Parsed p = parse({"--video-driver", driver, "--display", "2"});
        ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
        EXPECT_EQ(p.options.videoDriver, driver);
        EXPECT_EQ(p.options.display, 2);
    }
    const Parsed none = parse({});
    EXPECT_EQ(none.options.videoDriver, "");
    // 0 means that no display was chosen. Displays count from 1, so it cannot be mistaken for a
    // real choice.
    EXPECT_EQ(none.options.display, 0);
    EXPECT_FALSE(none.options.listDisplays);
    EXPECT_TRUE(parse({"--list-displays"}).options.listDisplays);
    // 99 is the last number accepted; the table below has 100 refused.
    EXPECT_EQ(parse({"--display=99"}).options.display, 99);
    // Driver names are matched in lower case only, so "Wayland" is refused. A display is a plain
    // number, so the X11 form ":0" is refused too, and "-1" is read as a value and then found out
    // of range.
    const MisuseCase cases[] = {
        {{"--display", "0"}, "option --display needs a whole number from 1 to 99, not \"0\""},
        {{"--display", "100"}, "option --display needs a whole number from 1 to 99, not \"100\""},
        {{"--display", "-1"}, "option --display needs a whole number from 1 to 99, not \"-1\""},
        {{"--display", ":0"}, "option --display needs a whole number from 1 to 99, not \":0\""},
        {{"--list-displays=1"}, "option --list-displays takes no value"},
        {{"--headless", "--input", "a.wav", "--display", "1"},
         "option --display needs an audio device, which --headless has not"},
        {{"--video-driver", "Wayland"}, "option --video-driver needs wayland or x11, not \"Wayland\""},
        {{"--video-driver=dummy"}, "option --video-driver needs wayland or x11, not \"dummy\""},
        {{"--video-driver"}, "option --video-driver needs a value"},
        {{"--headless", "--input", "a.wav", "--video-driver", "x11"},
         "option --video-driver needs an audio device, which --headless has not"},
    };
    for (const MisuseCase& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, ParseOutcome::Misuse) << c.args[0];
        EXPECT_EQ(p.error, c.error) << c.args[0];
    }
}

// --scale N (1 to 4) and --video-size WxH (even, for a recording).
TEST(OptionsTest, PictureSizeOptions) {
    // The sides may be separated by a capital X as well as a small one, and --scale may be given
    // together with --video-size.
    const Parsed p =
        parse({"--headless", "--input", "a.wav", "--record", "a.mp4", "--scale", "3", "--video-size=1920X1080"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_EQ(p.options.scale, 3);
    EXPECT_EQ(p.options.videoWidth, 1920);
    EXPECT_EQ(p.options.videoHeight, 1080);
    // The limit of 16384 on each side is itself allowed. This command has no --headless, so a live
    // recording can set its size too.
    const Parsed largest = parse({"--record", "a.mp4", "--video-size", "16384x16384"});
    ASSERT_EQ(largest.outcome, ParseOutcome::Run) << largest.error;
    EXPECT_EQ(largest.options.videoWidth, 16384);
    // 0 means that no scale was given, since --scale accepts 1 to 4.
    EXPECT_EQ(parse({}).options.scale, 0);
    // The rows fix the order of the checks. The form of both sides comes first: "abcx99999" is
    // malformed, although its second number is too large. Size comes before evenness: 16385 is
    // odd, but the message names the limit. A number too big for 64 bits, as in the last of the
    // size rows, must be reported as too large and not wrap into range.
    const MisuseCase cases[] = {
        {{"--scale", "0"}, "option --scale needs a whole number from 1 to 4, not \"0\""},
        {{"--scale", "5"}, "option --scale needs a whole number from 1 to 4, not \"5\""},
        {{"--scale", "2x"}, "option --scale needs a whole number from 1 to 4, not \"2x\""},
        {{"--record", "a.mp4", "--video-size", "1921x1080"},
         "option --video-size needs an even width and height such as 1920x1080, not \"1921x1080\""},
        {{"--record", "a.mp4", "--video-size", "1920"},
         "option --video-size needs an even width and height such as 1920x1080, not \"1920\""},
        {{"--record", "a.mp4", "--video-size", "x1080"},
         "option --video-size needs an even width and height such as 1920x1080, not \"x1080\""},
        {{"--record", "a.mp4", "--video-size", "abcx99999"},
         "option --video-size needs an even width and height such as 1920x1080, not \"abcx99999\""},
        // Beyond the largest side, the message names it.
        {{"--record", "a.mp4", "--video-size", "99999x1080"},
         "option --video-size: \"99999x1080\" is too large (at most 16384 on each side)"},
        {{"--record", "a.mp4", "--video-size", "16386x2"},
         "option --video-size: \"16386x2\" is too large (at most 16384 on each side)"},
        {{"--record", "a.mp4", "--video-size", "2x16385"},
         "option --video-size: \"2x16385\" is too large (at most 16384 on each side)"},
        {{"--record", "a.mp4", "--video-size", "2x99999999999999999999"},
         "option --video-size: \"2x99999999999999999999\" is too large (at most 16384 on each side)"},
        {{"--video-size", "1920x1080"}, "option --video-size is for --record"},
    };
    for (const MisuseCase& c : cases) {
        const Parsed bad = parse(c.args);
        EXPECT_EQ(bad.outcome, ParseOutcome::Misuse) << c.args[1];
        EXPECT_EQ(bad.error, c.error) << c.args[1];
    }
}

// --from T and --to T: seconds or M:SS, to the nearest frame, for a headless recording.
TEST(OptionsTest, ClipTimes) {
    // Times become frames at 60 a second, rounded to the nearest: 0.01 s is 0.6 of a frame and
    // gives 1, while 0.008 s is 0.48 and gives 0. A third part counts hours: 1:02:03.5 is 3723.5
    // s, which makes 223410 frames.
    const struct {
        const char* time;
        int64_t frame;
    } times[] = {{"5", 300},       {"7", 420},   {"0", 0},       {"1.5", 90},
                 {"0.01", 1},      {"0.008", 0}, {"1:30", 5400}, {"1:02:03.5", 223410},
                 {"00:07.25", 435}};
    for (const auto& t : times) {
        const Parsed p = parse({"--headless", "--input", "a.wav", "--record", "a.y4m", "--from", t.time});
        ASSERT_EQ(p.outcome, ParseOutcome::Run) << t.time << ": " << p.error;
        EXPECT_EQ(p.options.fromFrame, t.frame) << t.time;
    }
    const Parsed both = parse({"--headless", "--input", "a.wav", "--record", "a.y4m", "--from", "5", "--to=7"});
    ASSERT_EQ(both.outcome, ParseOutcome::Run) << both.error;
    // 7 seconds at 60 frames each. The end is stored as a frame number counted from the start of
    // the input, not as a length after --from.
    EXPECT_EQ(both.options.toFrame, 420);
    // 0 means that no end was given. The table below has "--to 0" refused, so a command line
    // cannot ask for it.
    EXPECT_EQ(parse({}).options.toFrame, 0);
    // Seconds after a colon must be below 60, and there are at most three parts. The point needs
    // digits on both sides, so "1." and ".5" are refused here, although --gain takes numbers of
    // that form.
    for (const char* bad : {"1:60", "1:2:3:4", "abc", "1.", ".5", "1:", "-1", "1e3", "5s"}) {
        const Parsed p = parse({"--headless", "--input", "a.wav", "--record", "a.y4m", std::string("--from=") + bad});
        EXPECT_EQ(p.outcome, ParseOutcome::Misuse) << bad;
        EXPECT_EQ(p.error, std::string("option --from needs a time in seconds or as M:SS (e.g. 90, 1:30.5), not \"") +
                               bad + "\"")
            << bad;
    }
    // Both --headless and --record are needed: the first row lacks the recording and the second
    // the headless run. The end must lie strictly after the start, and without --from the start is
    // 0, so "--to 0" would leave an empty clip.
    const MisuseCase cases[] = {
        {{"--headless", "--input", "a.wav", "--from", "5"},
         "option --from is for a headless --record (add --headless --input FILE --record FILE)"},
        {{"--record", "a.y4m", "--to", "5"},
         "option --to is for a headless --record (add --headless --input FILE --record FILE)"},
        {{"--headless", "--input", "a.wav", "--record", "a.y4m", "--from", "7", "--to", "5"},
         "option --to needs a time after --from (and after 0)"},
        {{"--headless", "--input", "a.wav", "--record", "a.y4m", "--to", "0"},
         "option --to needs a time after --from (and after 0)"},
    };
    for (const MisuseCase& c : cases) {
        const Parsed bad = parse(c.args);
        // The expected message labels the row here, because several rows begin with the same
        // arguments.
        EXPECT_EQ(bad.outcome, ParseOutcome::Misuse) << c.error;
        EXPECT_EQ(bad.error, c.error);
    }
}

} // namespace
