// The command line: which machine to run on and what feeds it.
//
// Every option takes "--opt VALUE" or "--opt=VALUE". A separate value may not
// begin with '-' (a lone "-", standard output, may), so a forgotten value reads as a missing value rather than
// swallowing the next option; such a value can still be given as
// "--opt=-value". A later option of the same name wins. --help and --version
// (-h, -V) answer at once, whatever follows them. One argument that is not an
// option is the input file, as --input would give it; after "--" every
// argument is taken as a file name.
//
// Each option is one row of OPTION_ROWS; the parser, --help and the settings
// file read the rows, and a test holds the man page and the bash completion
// to them.
#include "platform/cli/options.h"

#include "platform/text/quoted_text.h"

#include <vector>

#include "platform/cli/key_script.h"
#include "platform/cli/option_values.h"
#include "platform/xdg/user_folder.h"

#ifndef KALEIDO_VERSION
// The fallback when the build defines no version. It has to be a string literal, because
// VERSION_TEXT joins it to its own text by literal concatenation.
#define KALEIDO_VERSION "1.0.0"
#endif

// The functions below do not touch this object: they work on OptionReader::parsed, and
// parseOptions() copies the result into the Options its caller passes.
Options options;

const char* const USAGE_LINE = "usage: kaleidoscope [OPTION]... [FILE]  (kaleidoscope --help lists the options)";

const char* const VERSION_TEXT = "kaleidoscope " KALEIDO_VERSION;

namespace {

// The value parsers of each kind, storing into the field they are made for.
using Take = ParseOutcome (*)(const OptionRow&, const std::string&, Options&, std::string&);

// Sets the message and gives the outcome in one expression, so a failing check is a single return
// statement. `error` is written only here among the takers and checks, and so keeps its old
// content while all goes well.
ParseOutcome misuse(std::string& error, const std::string& what) {
    error = what;
    return ParseOutcome::Misuse;
}

// The field is a template argument, so each use in the table is a plain function of the type Take
// and needs no state of its own. It can only set the flag: giving the option twice is the same as
// giving it once.
template <bool Options::*field>
ParseOutcome takeFlag(const OptionRow&, const std::string&, Options& parsed, std::string&) {
    parsed.*field = true;
    return ParseOutcome::Run;
}

// Stores the text unchecked. An empty value does not get here from the command line, since
// readValue() refuses it first, so the checks further down can take an empty field as "not given".
template <std::string Options::*field>
ParseOutcome takeText(const OptionRow&, const std::string& value, Options& parsed, std::string&) {
    parsed.*field = value;
    return ParseOutcome::Run;
}

// An outcome other than Run makes readArguments() return at once, and parseOptions() then skips
// finishReading(). So --help answers even beside options that exclude each other, but not after an
// argument that was already refused.
ParseOutcome takeHelp(const OptionRow&, const std::string&, Options&, std::string&) { return ParseOutcome::Help; }

ParseOutcome takeVersion(const OptionRow&, const std::string&, Options&, std::string&) { return ParseOutcome::Version; }

// The script is parsed here, so a mistake in it is reported before anything runs. The text is kept
// beside the parsed keys, and checkMachines() tests it to see whether --keys was given.
ParseOutcome takeKeys(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    std::string why;
    if (!parseKeyScript(value, parsed.keyScript, why)) return misuse(error, "option --keys: " + why);
    parsed.keys = value;
    return ParseOutcome::Run;
}

// parsePositive() leaves the field alone on failure and refuses 0, so a stored count is at least
// 1. checkMachines() relies on this when it reads `frames >= 0` as "given". `tooLarge` is set only
// for a text that is all digits, so "12x" gets the second message.
ParseOutcome takeFrames(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    bool tooLarge = false;
    if (parsePositive(value, parsed.frames, &tooLarge)) return ParseOutcome::Run;
    return misuse(error, tooLarge ? "option --frames: " + quoted(value) + " is too large (at most 9223372036854775807)"
                                  : "option --frames needs a positive whole number of frames, not " + quoted(value));
}

// endsWithPng() ignores case and wants something before the ending: "a.PNG" passes, a bare ".png"
// does not.
template <std::string Options::*field>
ParseOutcome takePng(const OptionRow& row, const std::string& value, Options& parsed, std::string& error) {
    if (!endsWithPng(value)) {
        return misuse(error,
                      "option " + std::string(row.name) + " needs a file name ending in .png, not " + quoted(value));
    }
    parsed.*field = value;
    return ParseOutcome::Run;
}

// A whole number from `lowest` to `highest`.
template <int Options::*field, int lowest, int highest>
ParseOutcome takeWhole(const OptionRow& row, const std::string& value, Options& parsed, std::string& error) {
    int64_t number = 0;
    // The range is tested on the 64-bit number, before the cast to int could cut it.
    // parsePositive() refuses 0 and signs, so a row whose `lowest` is 0 or less would still not
    // accept those values.
    if (!parsePositive(value, number) || number < lowest || number > highest) {
        return misuse(error, "option " + std::string(row.name) + " needs a whole number from " +
                                 std::to_string(lowest) + " to " + std::to_string(highest) + ", not " + quoted(value));
    }
    parsed.*field = static_cast<int>(number);
    return ParseOutcome::Run;
}

// The field holds a count of frames at 60 a second, not seconds: "1:30.5" is 90.5 s and is stored
// as 5430. Zero is accepted here; an option that cannot use it has to test for it, as takeCycle()
// does.
template <int64_t Options::*field>
ParseOutcome takeTime(const OptionRow& row, const std::string& value, Options& parsed, std::string& error) {
    if (parseTime(value, parsed.*field)) return ParseOutcome::Run;
    return misuse(error, "option " + std::string(row.name) +
                             " needs a time in seconds or as M:SS (e.g. 90, 1:30.5), not " + quoted(value));
}

ParseOutcome takeVideoSize(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    bool tooLarge = false;
    // The parity is looked at only when parseVideoSize() has succeeded, and then `tooLarge` is
    // false. So 20000x1081 is reported as too large, while 1921x1080 and "wide" both get the
    // message about even sides.
    if (!parseVideoSize(value, parsed.videoWidth, parsed.videoHeight, tooLarge) || parsed.videoWidth % 2 != 0 ||
        parsed.videoHeight % 2 != 0) {
        if (tooLarge) {
            return misuse(error, "option --video-size: " + quoted(value) + " is too large (at most " +
                                     std::to_string(LONGEST_VIDEO_SIDE) + " on each side)");
        }
        return misuse(error,
                      "option --video-size needs an even width and height such as 1920x1080, not " + quoted(value));
    }
    return ParseOutcome::Run;
}

// A look's name is looked up once the folders are known; here only its form,
// so that a name is never a path.
ParseOutcome takeLook(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    if (isLookName(value)) {
        parsed.look = value;
        return ParseOutcome::Run;
    }
    return misuse(error, "option --look needs the name of a look (letters, digits, '-', '_', '.'), not " +
                             quoted(value) + " (--list-looks lists them)");
}

ParseOutcome takeSaveLook(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    // The name is tested for its form first, as for --look; "classic" is then refused in exactly
    // this spelling.
    if (isLookName(value) && value != "classic") {
        parsed.saveLook = value;
        return ParseOutcome::Run;
    }
    return misuse(error, "option --save-look needs a name for the look (letters, digits, '-', '_', '.'; not "
                         "classic), not " +
                             quoted(value));
}

ParseOutcome takeCycle(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    // The test for more than 0 comes after the rounding to frames: "0.008" is 0.48 of a frame,
    // becomes 0 and is refused, while "0.009" becomes 1 and passes.
    if (parseTime(value, parsed.cycleFrames) && parsed.cycleFrames > 0) return ParseOutcome::Run;
    return misuse(error, "option --cycle needs a time of at least one frame, in seconds or as M:SS (e.g. 10, 0.5), "
                         "not " +
                             quoted(value));
}

ParseOutcome takeWindowId(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    // parseWindowId() refuses 0 and anything over 32 bits, and writes the field only when it
    // succeeds.
    if (parseWindowId(value, parsed.windowId)) return ParseOutcome::Run;
    return misuse(error, "option --window-id needs an X window's id (e.g. 0x1e00003), not " + quoted(value));
}

ParseOutcome takeTerminalGraphics(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    // The words are compared exactly, so "Sixel" is refused. Unlike --capture there is no word for
    // the automatic choice: leaving the option out asks for it.
    if (value != "braille" && value != "blocks" && value != "sixel" && value != "kitty") {
        return misuse(error, "option --terminal-graphics needs sixel, kitty, braille or blocks, not " + quoted(value));
    }
    parsed.terminalGraphics = value;
    return ParseOutcome::Run;
}

ParseOutcome takeCapture(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    if (value != "sdl" && value != "pulse" && value != "pipewire" && value != "auto") {
        return misuse(error, "option --capture needs sdl, pulse, pipewire or auto, not " + quoted(value));
    }
    parsed.capture = value;
    return ParseOutcome::Run;
}

// The window system SDL draws the window on; where none is given, SDL's own
// choice (X11 first, through XWayland on a Wayland desktop).
ParseOutcome takeVideoDriver(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    if (value != "wayland" && value != "x11") {
        return misuse(error, "option --video-driver needs wayland or x11, not " + quoted(value));
    }
    parsed.videoDriver = value;
    return ParseOutcome::Run;
}

ParseOutcome takeGain(const OptionRow&, const std::string& value, Options& parsed, std::string& error) {
    // The gain is stored in steps of 1/256: "1.5" becomes 384 and the lowest, "0.25", becomes 64.
    // A gain that was given is therefore not 0, which checkCombinations() uses to tell that it
    // was.
    if (parseGain(value, parsed.gain)) return ParseOutcome::Run;
    return misuse(error, "option --gain needs a number from 0.25 to 16, not " + quoted(value));
}

// What the completion offers: sound files for the input, the kinds of
// recording for --record.
const char* const SOUND_FILES = "@(wav|flac|ogg|oga|opus|mp3|aif|aiff|au|w64|caf)";
// These patterns only describe what to offer: --input and --record are read by takeText(), which
// accepts a name with any other ending too.
const char* const RECORDINGS = "@(y4m|mp4|mkv|webm|gif|png)";
const char* const LOOK_SOURCES = "@(png|jpg|jpeg|json)";

using M = OptionMachine;
using S = SettingKind;

} // namespace

// clang-format off
const OptionRow OPTION_ROWS[] = {
    {"--input", nullptr, "FILE", takeText<&Options::input>, M::Both, S::None, "Sound",
     "play an audio file as the sound card's input", SOUND_FILES},
    {"--monitor", nullptr, nullptr, takeFlag<&Options::monitor>, M::Live, S::Source, nullptr,
     "capture what the default output is playing", nullptr},
    {"--device", nullptr, "NAME", takeText<&Options::device>, M::Live, S::Source, nullptr,
     "capture from the named device", nullptr},
    {"--list-devices", nullptr, nullptr, takeFlag<&Options::listDevices>, M::Live, S::None, nullptr,
     "list the capture devices and exit", nullptr},
    {"--capture", nullptr, "KIND", takeCapture, M::Live, S::Own, nullptr,
     "capture through sdl, pulse, pipewire or auto (the default)", nullptr},
    {"--gain", nullptr, "X", takeGain, M::Both, S::Gain, nullptr,
     "multiply the input's level by X (0.25 to 16)", nullptr},
    {"--auto-gain", nullptr, nullptr, takeFlag<&Options::autoGain>, M::Both, S::Gain, nullptr,
     "raise a quiet input's level automatically", nullptr},
    {"--headless", nullptr, nullptr, takeFlag<&Options::headless>, M::Both, S::None, "Machine",
     "no window, no audio device, virtual time (needs --input)", nullptr},
    {"--terminal", nullptr, nullptr, takeFlag<&Options::terminal>, M::Live, S::None, nullptr,
     "draw in the terminal on standard output, not in a window", nullptr},
    {"--terminal-graphics", nullptr, "KIND", takeTerminalGraphics, M::Live, S::None, nullptr,
     "how the terminal shows the picture: sixel or kitty (images),\n"
     "braille (2 x 4 dots a cell) or blocks (half blocks); by default\n"
     "what the terminal says it has, else braille", nullptr},
    {"--keys", nullptr, "SCRIPT", takeKeys, M::Headless, S::None, nullptr,
     "headless: scripted keys, e.g. \"0.5=c,1=up,2.25=f3\"\n"
     "(KEY: a character, a name such as esc, up, f2, or #N)", nullptr},
    {"--frames", nullptr, "N", takeFrames, M::Headless, S::None, nullptr,
     "headless: stop after N frames (60 per second)", nullptr},
    {"--replay", nullptr, "FILE", takeText<&Options::replay>, M::Headless, S::None, nullptr,
     "headless: the run a --record-session file holds, its\n"
     "frames, keys and sound (no --input)", "session"},
    {"--look", nullptr, "NAME", takeLook, M::Both, S::Own, "Looks",
     "draw in the look NAME: its palette for each mode", nullptr},
    {"--list-looks", nullptr, nullptr, takeFlag<&Options::listLooks>, M::Both, S::None, nullptr,
     "list the looks (the current one marked) and exit", nullptr},
    {"--cycle", nullptr, "SECONDS", takeCycle, M::Both, S::Own, nullptr,
     "the next look every SECONDS (headless: on the\nvirtual clock)", nullptr},
    {"--look-from", nullptr, "FILE", takeText<&Options::lookFrom>, M::Both, S::None, nullptr,
     "draw in a look made from an image (PNG, JPEG) or a\n"
     "colour scheme (pywal's colors.json, X resources)", LOOK_SOURCES},
    {"--save-look", nullptr, "NAME", takeSaveLook, M::Both, S::None, nullptr,
     "with --look-from: keep that look in your looks as NAME", nullptr},
    {"--dump-frame", nullptr, "FILE.png", takePng<&Options::dumpFrame>, M::Both, S::None, "Output",
     "the screen at exit as an indexed PNG", "png"},
    {"--record", nullptr, "FILE", takeText<&Options::record>, M::Both, S::None, nullptr,
     "every frame: .y4m, NAME%05d.png, .mp4, .mkv, .webm, .gif\nor a udp/rtp/srt/rtmp/icecast:// stream", RECORDINGS},
    {"--overwrite", nullptr, nullptr, takeFlag<&Options::overwrite>, M::HeadlessRecord, S::None, nullptr,
     "make again a {name} video that is already there", nullptr},
    {"--title-card", nullptr, nullptr, takeFlag<&Options::titleCard>, M::HeadlessRecord, S::None, nullptr,
     "headless: the input's title and artist over the first 4 s", nullptr},
    {"--record-session", nullptr, "FILE", takeText<&Options::recordSession>, M::Live, S::None, nullptr,
     "write the run as a session for --headless --replay", "session"},
    {"--scale", nullptr, "N", takeWhole<&Options::scale, 1, 4>, M::Both, S::None, nullptr,
     "pictures and videos N times the size, 1 to 4\n"
     "(.mp4, .mkv and .webm: 2 unless given, so the dots\nkeep their colours)", nullptr},
    {"--video-size", nullptr, "WxH", takeVideoSize, M::Both, S::None, nullptr,
     "videos WxH: the largest whole scale that fits, on black", nullptr},
    {"--from", nullptr, "T", takeTime<&Options::fromFrame>, M::HeadlessRecord, S::None, nullptr, nullptr, nullptr},
    {"--to", nullptr, "T", takeTime<&Options::toFrame>, M::HeadlessRecord, S::None, nullptr,
     "headless: record only from T to T (seconds, or M:SS.s);\n"
     "the figure still starts at 0, so the frames are the same", nullptr},
    {"--stats", nullptr, nullptr, takeFlag<&Options::stats>, M::Both, S::None, nullptr,
     "one line of JSON on standard error at exit", nullptr},
    {"--fullscreen", nullptr, nullptr, takeFlag<&Options::fullscreen>, M::Both, S::Own, nullptr,
     "start in full screen", nullptr},
    {"--display", nullptr, "N", takeWhole<&Options::display, 1, 99>, M::Live, S::Own, nullptr,
     "the window and full screen on display N (1: the primary)", nullptr},
    {"--list-displays", nullptr, nullptr, takeFlag<&Options::listDisplays>, M::Live, S::None, nullptr,
     "list the displays with their sizes and exit", nullptr},
    {"--video-driver", nullptr, "NAME", takeVideoDriver, M::Live, S::Own, nullptr,
     "the window on wayland or x11 (SDL's choice otherwise)", nullptr},
    {"--window-id", nullptr, "ID", takeWindowId, M::Live, S::None, nullptr,
     "draw into another program's X window ID (a screensaver's)", nullptr},
    {"--root", nullptr, nullptr, takeFlag<&Options::rootWindow>, M::Live, S::None, nullptr,
     "draw into the X display's root window, as --window-id does", nullptr},
    {"--quiet", nullptr, nullptr, takeFlag<&Options::quiet>, M::Both, S::Own, nullptr,
     "no messages of the machine's own on standard error", nullptr},
    {"--no-osd", nullptr, nullptr, takeFlag<&Options::noOsd>, M::Both, S::Own, nullptr,
     "no text over the picture in the window", nullptr},
    {"--no-now-playing", nullptr, nullptr, takeFlag<&Options::noNowPlaying>, M::Live, S::None, nullptr,
     "capturing: do not name the desktop player's track (MPRIS)", nullptr},
    {"--no-config", nullptr, nullptr, takeFlag<&Options::noConfig>, M::Both, S::None, nullptr,
     "ignore the settings file and the remembered look", nullptr},
    {"--help", "-h", nullptr, takeHelp, M::Both, S::None, nullptr, "this text", nullptr},
    {"--version", "-V", nullptr, takeVersion, M::Both, S::None, nullptr,
     "the version and the libraries in use", nullptr},
};
// clang-format on
const size_t OPTION_ROW_COUNT = sizeof OPTION_ROWS / sizeof OPTION_ROWS[0];
// rowIndex() is used as a subscript into `given`, so a row beyond MOST_OPTION_ROWS would reach
// past its end. Raise that limit along with the table.
static_assert(sizeof OPTION_ROWS / sizeof OPTION_ROWS[0] <= MOST_OPTION_ROWS,
              "each row needs a bit in OptionReader::given");

namespace {

// Searches long and short names alike and returns a pointer into OPTION_ROWS itself, which
// rowIndex() needs. checkCombinations() dereferences the result for "--to" and "--look" without a
// test for null, so those two rows must keep their names.
const OptionRow* findRow(const std::string& name) {
    for (const OptionRow& row : OPTION_ROWS) {
        if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return &row;
    }
    return nullptr;
}

// The distance from the start of the table: 0 for --input, 1 for --monitor. It holds only for a
// reference to a row in the table; a copy of a row would give a meaningless number.
size_t rowIndex(const OptionRow& row) { return static_cast<size_t>(&row - OPTION_ROWS); }

// The value of `row` given as arg (after "=") or as the next argument.
ParseOutcome readValue(const OptionRow& row, const std::string& arg, size_t equals, int& i, int argc,
                       const char* const* argv, std::string& value, std::string& error) {
    const std::string name = row.name;
    // Whether a row takes a value is decided by its valueName alone. A flag refuses even an empty
    // one, as in "--quiet=", because the '=' itself is what counts.
    if (equals != std::string::npos) {
        if (row.valueName == nullptr) return misuse(error, "option " + name + " takes no value");
        // `equals` is the first '=' of the argument, so later ones stay in the value: "--keys=1=a"
        // gives "1=a". Nothing is asked about a leading '-', which is what makes this form work
        // for such names.
        value = arg.substr(equals + 1);
    } else if (row.valueName != nullptr) {
        // The next word is the value unless it is an option: "-" (standard
        // input) and a negative number ("--frames -1") are values, so that
        // what is wrong with them can be said.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // "--record --stats" is therefore a missing value, while "-", "-1" and "-.5" are taken and
        // left to the row's own parser. The test of next[1] for the end of the string is what lets
        // the lone "-" through.
        const bool looksLikeOption = next != nullptr && next[0] == '-' && next[1] != '\0' &&
                                     !(next[1] >= '0' && next[1] <= '9') && next[1] != '.';
        if (next == nullptr || looksLikeOption) return misuse(error, "option " + name + " needs a value");
        // `i` is the loop counter of readArguments(), passed by reference: moving it on keeps the
        // value from being read again as an argument of its own.
        value = argv[++i];
    }
    // Catches both forms, "--input=" and an empty word after "--input".
    if (row.valueName != nullptr && value.empty()) return misuse(error, "option " + name + " needs a value");
    return ParseOutcome::Run;
}

// One argument that is not an option: an input file (several: one video each).
ParseOutcome readPositional(OptionReader& reader, const std::string& arg, std::string& error) {
    // An empty argument, such as a quoted shell variable that is not set, is refused rather than
    // taken as a file without a name.
    if (arg.empty()) return misuse(error, "unexpected argument " + quoted(arg));
    // The first file is kept apart because it may clash with --input; finishReading() settles that
    // and joins the two lists again in the order given.
    if (reader.positional.empty()) {
        reader.positional = arg;
    } else {
        reader.morePositional.push_back(arg);
    }
    return ParseOutcome::Run;
}

// Several inputs: a headless --record whose name holds {name}, and no two
// inputs of one name (their videos would be one file).
ParseOutcome checkInputs(const Options& parsed, std::string& error) {
    // Looks at the list finishReading() has built, so it must run after that. A list of one, which
    // a single file with {name} produces, passes without further tests.
    if (parsed.inputs.size() < 2) return ParseOutcome::Run;
    if (!parsed.headless || parsed.record.empty()) {
        return misuse(error, "several inputs are for a headless --record, one video each "
                             "(add --headless --record 'videos/{name}.mp4')");
    }
    if (parsed.record.find("{name}") == std::string::npos) {
        return misuse(error, "several inputs need {name} in --record's file name, so that each has a video of its own");
    }
    if (!parsed.dumpFrame.empty()) return misuse(error, "option --dump-frame is for one input");
    for (size_t i = 0; i < parsed.inputs.size(); ++i) {
        // Each input is compared with those before it, by the name that recordFor() puts into the
        // file name: "a/song.flac" and "b/song.mp3" both give "song" and are refused. The earlier
        // one is named first in the message.
        for (size_t j = 0; j < i; ++j) {
            if (inputName(parsed.inputs[i]) == inputName(parsed.inputs[j])) {
                return misuse(error, "inputs " + quoted(parsed.inputs[j]) + " and " + quoted(parsed.inputs[i]) +
                                         " have the same name " + quoted(inputName(parsed.inputs[i])) +
                                         ": their videos would be one file");
            }
        }
    }
    return ParseOutcome::Run;
}

// Goes by the order of the table, not of the command line: for "--frames 10 --keys 1=a" it names
// --keys. Null means that no option of this machine was given.
const char* firstGiven(const OptionReader& reader, OptionMachine machine) {
    for (const OptionRow& row : OPTION_ROWS) {
        if (row.machine == machine && reader.given[rowIndex(row)]) return row.name;
    }
    return nullptr;
}

// Options each for one machine; the headless machine has neither a clock of its own nor audio devices.
ParseOutcome checkMachines(const OptionReader& reader, std::string& error) {
    const Options& parsed = reader.parsed;
    // A plain file name counts as --input here, because finishReading() has already moved it into
    // that field.
    if (!parsed.replay.empty() && !parsed.input.empty()) {
        return misuse(error, "options --replay and --input are two sound sources: choose one");
    }
    if (parsed.headless && parsed.input.empty() && parsed.replay.empty()) {
        return misuse(error, "option --headless needs --input FILE");
    }
    // When both are given the message names --keys. The inner choice relies on the outer test:
    // with no keys it must have been the frames.
    if (!parsed.replay.empty() && (!parsed.keys.empty() || parsed.frames >= 0)) {
        return misuse(error, std::string("option ") + (parsed.keys.empty() ? "--frames" : "--keys") +
                                 " is not for --replay: the session holds the keys and the end");
    }
    // The `given` bits are tested, not the fields, so one loop serves rows of any type. --replay
    // is such a row too: without --headless it passes the tests above and is refused here.
    const char* name = firstGiven(reader, OptionMachine::Headless);
    if (!parsed.headless && name != nullptr) {
        return misuse(error, std::string("option ") + name +
                                 " is for the headless machine only (add --headless --input FILE)");
    }
    name = firstGiven(reader, OptionMachine::Live);
    if (parsed.headless && name != nullptr) {
        return misuse(error, std::string("option ") + name + " needs an audio device, which --headless has not");
    }
    return ParseOutcome::Run;
}

// Options that exclude each other, or need another.
ParseOutcome checkCombinations(const OptionReader& reader, std::string& error) {
    const Options& parsed = reader.parsed;
    // The sound comes from exactly one place.
    if (!parsed.input.empty() && (parsed.monitor || !parsed.device.empty())) {
        return misuse(error, std::string("option ") + (parsed.monitor ? "--monitor" : "--device") +
                                 " and --input are two sound sources: choose one");
    }
    // Two sources that are both live. With --headless neither gets this far, since checkMachines()
    // runs earlier and refuses them as live options.
    if (parsed.monitor && !parsed.device.empty()) {
        return misuse(error, "options --monitor and --device are two sound sources: choose one");
    }
    // Covers the rows marked HeadlessRecord, such as --from and --title-card. A new row with that
    // mark is checked here without any change to this function.
    const char* clip = firstGiven(reader, OptionMachine::HeadlessRecord);
    if (clip != nullptr && (parsed.record.empty() || !parsed.headless)) {
        return misuse(error, std::string("option ") + clip +
                                 " is for a headless --record (add --headless --input FILE --record FILE)");
    }
    // Tested only when --to was given, so --from alone records to the end. The times are compared
    // as frames: "--from 1 --to 1.008" is 60 and 60 after rounding, and is refused.
    if (reader.given[rowIndex(*findRow("--to"))] && parsed.toFrame <= parsed.fromFrame) {
        return misuse(error, "option --to needs a time after --from (and after 0)");
    }
    // A width of 0 means that no size was given; parseVideoSize() accepts no side of 0.
    if (parsed.videoWidth != 0 && parsed.record.empty()) return misuse(error, "option --video-size is for --record");
    if (parsed.gain != 0 && parsed.autoGain) {
        return misuse(error, "options --gain and --auto-gain are two gains: choose one");
    }
    if (!parsed.saveLook.empty() && parsed.lookFrom.empty()) {
        return misuse(error, "option --save-look keeps a look made by --look-from FILE: add it");
    }
    // This asks whether --look was read as an argument, not whether parsed.look holds a name, so a
    // look that got into the field in another way does not clash with --look-from.
    if (!parsed.lookFrom.empty() && reader.given[rowIndex(*findRow("--look"))]) {
        return misuse(error, "options --look and --look-from are two looks: choose one");
    }
    return ParseOutcome::Run;
}

} // namespace

// Takes the arguments from `first` on, one by one: the "--" marker, then short options, file names
// and long options, in that order of tests. Each option is judged alone and stored in
// reader.parsed; what they mean together is left to finishReading(), which has to follow when this
// returns Run.
ParseOutcome readArguments(OptionReader& reader, int first, int argc, const char* const* argv, std::string& error) {
    for (int i = first; i < argc; ++i) {
        // A null entry is read as an empty argument and so refused like one, unless readValue()
        // takes it first.
        const std::string arg = argv[i] ? argv[i] : "";
        if (!reader.optionsEnded && arg == "--") {
            reader.optionsEnded = true;
            continue;
        }
        const OptionRow* row = nullptr;
        // `row` is assigned inside the condition and used only when a short name was found; an
        // unknown one such as "-x" falls through to the "unknown option" below. The taker gets an
        // empty value and no check by readValue(), so a short name suits only options without a
        // value.
        if (!reader.optionsEnded && arg.size() == 2 && arg[0] == '-' && (row = findRow(arg)) != nullptr) {
            // -h, -V: no value, and nothing after them matters.
            return row->take(*row, "", reader.parsed, error);
        }
        // After "--" even "-song.wav" is a file. A lone "-" is one at any place, and an empty
        // argument goes this way too, so that readPositional() can refuse it.
        if (reader.optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            // A lone file name is the input: "kaleidoscope song.flac".
            if (readPositional(reader, arg, error) != ParseOutcome::Run) return ParseOutcome::Misuse;
            continue;
        }
        // Short options cannot be joined: "-hV" is unknown. The length is tested so that what
        // follows has at least one character after the two dashes.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return misuse(error, "unknown option " + quoted(arg));
        const size_t equals = arg.find('=');
        // Without an '=' `equals` is npos, and substr() then returns the whole argument.
        const std::string name = arg.substr(0, equals);
        row = findRow(name);
        if (row == nullptr || row->name != name) return misuse(error, "unknown option " + quoted(name));
        std::string value;
        if (readValue(*row, arg, equals, i, argc, argv, value, error) != ParseOutcome::Run) {
            return ParseOutcome::Misuse;
        }
        const ParseOutcome outcome = row->take(*row, value, reader.parsed, error);
        if (outcome != ParseOutcome::Run) return outcome;
        // Set only after the taker has accepted the value, so a bit in `given` means that the
        // option was read and stored.
        reader.given[rowIndex(*row)] = true;
    }
    return ParseOutcome::Run;
}

// Joins the files with the options first and checks afterwards, because the checks read `input`
// and `inputs`. Call it once for a reader: a second call would find `input` filled from the file
// name and refuse the two as a clash.
ParseOutcome finishReading(OptionReader& reader, std::string& error) {
    Options& parsed = reader.parsed;
    if (!reader.positional.empty()) {
        if (!parsed.input.empty()) {
            return misuse(error,
                          "option --input and the file " + quoted(reader.positional) + " are two inputs: choose one");
        }
        parsed.input = reader.positional;
    }
    // If there are more files there was a first one, now in `input`. "a.wav b.wav c.wav" gives all
    // three in `inputs`, with a.wav in `input` as well, which is what satisfies the test that
    // --headless has an input.
    if (!reader.morePositional.empty()) {
        parsed.inputs.push_back(parsed.input);
        parsed.inputs.insert(parsed.inputs.end(), reader.morePositional.begin(), reader.morePositional.end());
    } else if (parsed.headless && !parsed.input.empty() && parsed.record.find("{name}") != std::string::npos) {
        // One file whose recording is named by {name} is listed too, so the pattern still has an
        // input to be filled from.
        parsed.inputs.push_back(parsed.input);
    }
    // The machines come first: a live option given with --headless is reported as such before any
    // clash between options is looked for.
    if (checkMachines(reader, error) != ParseOutcome::Run) return ParseOutcome::Misuse;
    if (checkInputs(parsed, error) != ParseOutcome::Run) return ParseOutcome::Misuse;
    return checkCombinations(reader, error);
}

// The last part of the path without its last ending: "/music/a.b/song.live.flac" gives
// "song.live". The folder is cut off first, so a dot in it does no harm, and a dot in front is
// kept: ".flac" stays ".flac".
std::string inputName(const std::string& input) {
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Fills in each {name} of the pattern: "videos/{name}.mp4" with "a/song.flac" gives
// "videos/song.mp4". The pattern is walked once and the name goes straight to the result, so a
// name that itself contains "{name}" is not expanded again.
std::string recordFor(const std::string& pattern, const std::string& input) {
    const std::string name = inputName(input);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 6, "{name}") == 0) {
            out += name;
            i += 6;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// Starts with a fresh reader and at argument 1, since argv[0] is the program. The cross-checks run
// only after Run, which keeps them away from --help and --version.
ParseOutcome parseOptions(int argc, const char* const* argv, Options& parsed, std::string& error) {
    OptionReader reader;
    error.clear();
    ParseOutcome outcome = readArguments(reader, 1, argc, argv, error);
    if (outcome == ParseOutcome::Run) outcome = finishReading(reader, error);
    // Copied whatever the outcome: after Misuse, Help or Version it holds just what had been
    // stored up to there, so a caller has to look at the outcome before using it.
    parsed = reader.parsed;
    return outcome;
}
