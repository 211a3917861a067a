// The command line: options configure the machine, never the program.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/key_script.h"

struct Options {
    bool headless = false;
    std::string input;                  // --input FILE
    std::vector<std::string> inputs;    // several files, or --record with {name}: one video each
    bool overwrite = false;             // --overwrite: make a library's videos that are there again
    bool titleCard = false;             // --title-card: the input's title and artist over a recording's start
    bool monitor = false;               // --monitor
    std::string device;                 // --device NAME
    bool listDevices = false;           // --list-devices
    std::string capture;                // --capture KIND: sdl, pulse, pipewire, auto; empty: not given
    std::string keys;                   // --keys SCRIPT
    std::vector<ScriptedKey> keyScript; // --keys, parsed
    int64_t frames = -1;                // --frames N (-1: no limit)
    std::string dumpFrame;              // --dump-frame FILE.png
    std::string record;                 // --record FILE
    std::string recordSession;          // --record-session FILE
    std::string replay;                 // --replay FILE
    int scale = 0;                      // --scale N (1..4); 0: each output's own
    int videoWidth = 0;                 // --video-size WxH; 0 x 0: not given
    int videoHeight = 0;
    int64_t fromFrame = 0; // --from T, in frames (60 per second)
    int64_t toFrame = 0;   // --to T, in frames; 0: to the end
    bool stats = false;
    bool fullscreen = false;
    std::string videoDriver;   // --video-driver: wayland or x11; "" SDL's choice
    int display = 0;           // --display N: the window on display N (1 the primary); 0: not given
    bool listDisplays = false; // --list-displays
    bool quiet = false;
    // The input's level and the window's display.
    uint16_t gain = 0;         // --gain X in 1/256 steps (64..4096); 0: not given
    bool autoGain = false;     // --auto-gain
    bool noOsd = false;        // --no-osd
    bool noNowPlaying = false; // --no-now-playing: the desktop player's track is not read
    bool noConfig = false;     // --no-config: no settings file
    std::string look;          // --look NAME; empty: not given
    bool listLooks = false;    // --list-looks
    int64_t cycleFrames = 0;   // --cycle SECONDS, in frames; 0: no cycle
    std::string lookFrom;      // --look-from FILE: a look made from an image or a colour scheme
    std::string saveLook;      // --save-look NAME: that look kept in the user's looks
    bool terminal = false;     // --terminal: draw in the terminal on standard output
    // --window-id ID, --root: draw into a window another program made (a screensaver's)
    uint32_t windowId = 0;
    bool rootWindow = false;
    // --terminal-graphics: braille (2 x 4 dots a cell) or blocks (half blocks); "" none given
    std::string terminalGraphics;
};

enum class ParseOutcome { Run, Help, Version, Misuse };

// Which machine an option is for; the others refuse it.
enum class OptionMachine : uint8_t {
    Both,
    Live,           // needs an audio device
    Headless,       // needs the virtual clock
    HeadlessRecord, // a headless run's --record
};

// Whether an option is also a line of the settings file, and of which kind:
// the command line giving one option of a kind passes over the file's
// settings of that kind.
enum class SettingKind : uint8_t { None, Own, Source, Gain };

// One option of the command line: everything the parser, --help, the man
// page and the bash completion know of it.
struct OptionRow {
    const char* name;      // "--input"
    const char* shortName; // "-h", or nullptr
    const char* valueName; // "FILE"; nullptr for an option that takes no value
    // Checks the value and stores it; Misuse with `error` when it is wrong.
    ParseOutcome (*take)(const OptionRow& row, const std::string& value, Options& parsed, std::string& error);
    OptionMachine machine;
    SettingKind setting;
    const char* section; // the --help heading it begins, or nullptr
    // Its --help line; '\n' begins a line under it. nullptr: it shares the
    // next row's line ("--from T, --to T").
    const char* help;
    const char* files; // what the completion offers for its value: a _filedir pattern, or nullptr
};

extern const OptionRow OPTION_ROWS[];
extern const size_t OPTION_ROW_COUNT;

// The name an input's video is made under: its file name without the
// folder and the last extension ("music/a.b.flac": "a.b").
std::string inputName(const std::string& input);
// --record's name with every {name} replaced by the input's name.
std::string recordFor(const std::string& pattern, const std::string& input);

// On Misuse, `error` says what is wrong (one line, no usage).
ParseOutcome parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The same parse in steps, for arguments that come from more than one
// place (the settings file's lines before the command line): the arguments
// of each place in turn, then the checks of the whole.
constexpr size_t MOST_OPTION_ROWS = 64;
struct OptionReader {
    Options parsed;
    std::bitset<MOST_OPTION_ROWS> given; // by row
    std::string positional;
    std::vector<std::string> morePositional; // the inputs after the first
    bool optionsEnded = false;
};
// argv[first..argc) into `reader`; Run unless an argument is wrong, or asks for --help or --version.
ParseOutcome readArguments(OptionReader& reader, int first, int argc, const char* const* argv, std::string& error);
// The lone file name and the combinations; Run with `reader.parsed` complete.
ParseOutcome finishReading(OptionReader& reader, std::string& error);

extern const char* const USAGE_LINE;
extern const char* const VERSION_TEXT;
// The whole --help text.
const std::string& helpText();
// The names of the options that are settings, without their dashes: "monitor, device, ...".
std::string settingNames();

extern Options options;
