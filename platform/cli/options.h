// The command line: options configure the machine, never the program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/key_script.h"

struct Options {
    bool headless = false;
    std::string input;                  // --input FILE
    bool monitor = false;               // --monitor
    std::string device;                 // --device NAME
    bool listDevices = false;           // --list-devices
    std::string keys;                   // --keys SCRIPT
    std::vector<ScriptedKey> keyScript; // --keys, parsed
    int64_t frames = -1;                // --frames N (-1: no limit)
    std::string dumpFrame;              // --dump-frame FILE.png
    std::string record;                 // --record FILE
    int scale = 0;                      // --scale N (1..4); 0: each output's own
    int videoWidth = 0;                 // --video-size WxH; 0 x 0: not given
    int videoHeight = 0;
    int64_t fromFrame = 0; // --from T, in frames (60 per second)
    int64_t toFrame = 0;   // --to T, in frames; 0: to the end
    bool stats = false;
    bool fullscreen = false;
    bool quiet = false;
    // The input's level and the window's display.
    uint16_t gain = 0;     // --gain X in 1/256 steps (64..4096); 0: not given
    bool autoGain = false; // --auto-gain
    bool noOsd = false;    // --no-osd
    bool noConfig = false; // --no-config: no settings file
};

enum class ParseOutcome { Run, Help, Version, Misuse };

// On Misuse, `error` says what is wrong (one line, no usage).
ParseOutcome parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const USAGE_LINE;
extern const char* const HELP_TEXT;
extern const char* const VERSION_TEXT;

extern Options options;
