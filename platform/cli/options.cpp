// The command line: which machine to run on and what feeds it.
//
// Every option takes "--opt VALUE" or "--opt=VALUE". A separate value may not
// begin with '-' (a lone "-", standard output, may), so a forgotten value reads as a missing value rather than
// swallowing the next option; such a value can still be given as
// "--opt=-value". A later option of the same name wins. --help and --version
// (-h, -V) answer at once, whatever follows them. One argument that is not an
// option is the input file, as --input would give it; after "--" every
// argument is taken as a file name.
#include "platform/cli/options.h"

#include "platform/text/quoted_text.h"

#include <vector>

#include "platform/cli/key_script.h"

#ifndef KALEIDO_VERSION
#define KALEIDO_VERSION "1.0.0"
#endif

Options options;

const char* const USAGE_LINE = "usage: kaleidoscope [OPTION]... [FILE]  (kaleidoscope --help lists the options)";

const char* const HELP_TEXT = "usage: kaleidoscope [OPTION]... [FILE]\n"
                              "kaleidoscope: a real-time sound visualiser. FILE is the same as --input FILE.\n"
                              "\n"
                              "Sound:\n"
                              "  --input FILE          play an audio file as the sound card's input\n"
                              "  --monitor             capture what the default output is playing\n"
                              "  --device NAME         capture from the named device\n"
                              "  --list-devices        list the capture devices and exit\n"
                              "  --gain X              multiply the input's level by X (0.25 to 16)\n"
                              "  --auto-gain           raise a quiet input's level automatically\n"
                              "Machine:\n"
                              "  --headless            no window, no audio device, virtual time (needs --input)\n"
                              "  --keys SCRIPT         headless: scripted keys, e.g. \"0.5=c,1=up,2.25=f3\"\n"
                              "                        (KEY: a character, a name such as esc, up, f2, or #N)\n"
                              "  --frames N            headless: stop after N frames (60 per second)\n"
                              "Output:\n"
                              "  --dump-frame FILE.png the screen at exit as an indexed PNG\n"
                              "  --record FILE         every frame: .y4m, NAME%05d.png, .mp4, .mkv, .webm or .gif\n"
                              "  --scale N             pictures and videos N times the size, 1 to 4 (.mp4, .mkv\n"
                              "                        and .webm: 2 unless given, so the dots keep their colours)\n"
                              "  --video-size WxH      videos WxH: the largest whole scale that fits, on black\n"
                              "  --from T, --to T      headless: record only from T to T (seconds, or M:SS.s);\n"
                              "                        the figure still starts at 0, so the frames are the same\n"
                              "  --stats               one line of JSON on standard error at exit\n"
                              "  --fullscreen          start in full screen\n"
                              "  --quiet               no messages of the machine's own on standard error\n"
                              "  --no-osd              no text over the picture in the window\n"
                              "  --no-config           ignore the settings file\n"
                              "  -h, --help            this text\n"
                              "  -V, --version         the version and the libraries in use\n"
                              "\n"
                              "Settings: lines of \"name = value\" in ~/.config/kaleidoscope/kaleidoscope.conf\n"
                              "(or $XDG_CONFIG_HOME/kaleidoscope/) for monitor, device, fullscreen, quiet, gain,\n"
                              "auto-gain and no-osd; the command line wins.\n"
                              "\n"
                              "Keys:\n"
                              "  a                     clouds mode\n"
                              "  b                     colour-shift mode (the start mode)\n"
                              "  c                     default mode\n"
                              "  F2, F3                choose what Up and Down change: trail length, amplitude curve\n"
                              "  Up, Down              change it\n"
                              "  Esc                   quit\n"
                              "  F11, Alt+Enter        full screen on and off\n"
                              "  F12                   screenshot into the current directory\n"
                              "  F1                    help card on and off\n"
                              "  Ctrl+Up, Ctrl+Down    more or less gain\n"
                              "\n"
                              "Exit status: 0 done (also the window's close button and signals); 1 a file could\n"
                              "not be read or written, or no input to sample; 2 misuse (options, settings, key\n"
                              "script, an output refused before any work); 129, 130, 143 a headless render\n"
                              "stopped by SIGHUP, SIGINT, SIGTERM (its file finished); 141 --record's pipe closed.\n";

const char* const VERSION_TEXT = "kaleidoscope " KALEIDO_VERSION;

namespace {

enum class Id {
    Headless,
    Input,
    Monitor,
    Device,
    ListDevices,
    Keys,
    Frames,
    DumpFrame,
    Record,
    Scale,
    VideoSize,
    From,
    To,
    Stats,
    Fullscreen,
    Quiet,
    Help,
    Version,
    Gain,
    AutoGain,
    NoOsd,
    NoConfig,
};

struct KnownOption {
    const char* name;
    Id id;
    bool takesValue;
};

const KnownOption KNOWN_OPTIONS[] = {
    {"--headless", Id::Headless, false},
    {"--input", Id::Input, true},
    {"--monitor", Id::Monitor, false},
    {"--device", Id::Device, true},
    {"--list-devices", Id::ListDevices, false},
    {"--keys", Id::Keys, true},
    {"--frames", Id::Frames, true},
    {"--dump-frame", Id::DumpFrame, true},
    {"--record", Id::Record, true},
    {"--scale", Id::Scale, true},
    {"--video-size", Id::VideoSize, true},
    {"--from", Id::From, true},
    {"--to", Id::To, true},
    {"--stats", Id::Stats, false},
    {"--fullscreen", Id::Fullscreen, false},
    {"--quiet", Id::Quiet, false},
    {"--help", Id::Help, false},
    {"--version", Id::Version, false},
    {"--gain", Id::Gain, true},
    {"--auto-gain", Id::AutoGain, false},
    {"--no-osd", Id::NoOsd, false},
    {"--no-config", Id::NoConfig, false},
};

// A positive decimal integer that fits in int64_t: digits only.
bool parsePositive(const std::string& text, int64_t& value, bool* tooLarge = nullptr) {
    if (text.empty()) return false;
    int64_t result = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int64_t digit = c - '0';
        if (result > (INT64_MAX - digit) / 10) {
            // Only digits to the end: a whole number, just too large.
            if (tooLarge != nullptr) *tooLarge = text.find_first_not_of("0123456789", i) == std::string::npos;
            return false;
        }
        result = result * 10 + digit;
    }
    if (result <= 0) return false;
    value = result;
    return true;
}

bool endsWithPng(const std::string& path) {
    if (path.size() < 5) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".png";
}

// A gain: a decimal number from 0.25 to 16, in 1/256 steps rounded to the
// nearest (places beyond the sixth only count against the upper limit).
bool parseGain(const std::string& text, uint16_t& gain) {
    constexpr uint64_t MAX_SCALE = 1000000;
    uint64_t mantissa = 0, scale = 1;
    bool point = false, digits = false, beyond = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point && scale >= MAX_SCALE) {
                beyond = beyond || c != '0';
                continue;
            }
            if (mantissa > 100 * MAX_SCALE) return false; // far out of range, and no overflow
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            if (point) scale *= 10;
        } else {
            return false;
        }
    }
    if (!digits || mantissa * 4 < scale || mantissa > 16 * scale || (mantissa == 16 * scale && beyond)) return false;
    gain = static_cast<uint16_t>((mantissa * 256 + scale / 2) / scale);
    return true;
}

// WxH, each a positive whole number of at most 16384.
bool parseVideoSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    int64_t w = 0, h = 0;
    if (x == std::string::npos || !parsePositive(text.substr(0, x), w) || !parsePositive(text.substr(x + 1), h) ||
        w > 16384 || h > 16384) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// A time as S[.s], M:SS[.s] or H:MM:SS[.s], to the nearest frame (60 a second).
bool parseTime(const std::string& text, int64_t& frame) {
    int64_t fields[3] = {0, 0, 0};
    int count = 0;
    int64_t thousandths = 0;
    size_t i = 0;
    while (true) {
        if (count == 3 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (value > 100000000) return false;
            value = value * 10 + (text[i++] - '0');
        }
        fields[count++] = value;
        if (i < text.size() && text[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int64_t scale = 100;
        if (i >= text.size()) return false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            thousandths += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (i != text.size()) return false;
    int64_t seconds = 0;
    for (int f = 0; f < count; ++f) {
        if (f > 0 && fields[f] >= 60) return false;
        seconds = seconds * 60 + fields[f];
    }
    frame = ((seconds * 1000 + thousandths) * 60 + 500) / 1000;
    return true;
}

} // namespace

ParseOutcome parseOptions(int argc, const char* const* argv, Options& parsed, std::string& error) {
    parsed = Options{};
    error.clear();
    bool framesGiven = false;
    bool keysGiven = false;
    bool fromGiven = false;
    bool toGiven = false;

    std::string positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "-h" || arg == "-V")) {
            return arg == "-h" ? ParseOutcome::Help : ParseOutcome::Version;
        }
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            // A lone file name is the input: "kaleidoscope song.flac".
            if (!positional.empty() || arg.empty()) {
                error = "unexpected argument " + quoted(arg);
                return ParseOutcome::Misuse;
            }
            positional = arg;
            continue;
        }
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            error = "unknown option " + quoted(arg);
            return ParseOutcome::Misuse;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const KnownOption* known = nullptr;
        for (const KnownOption& candidate : KNOWN_OPTIONS) {
            if (name == candidate.name) known = &candidate;
        }
        if (!known) {
            error = "unknown option " + quoted(name);
            return ParseOutcome::Misuse;
        }

        std::string value;
        if (equals != std::string::npos) {
            if (!known->takesValue) {
                error = "option " + name + " takes no value";
                return ParseOutcome::Misuse;
            }
            value = arg.substr(equals + 1);
        } else if (known->takesValue) {
            // The next word is the value unless it is an option: "-" (standard
            // input) and a negative number ("--frames -1") are values, so that
            // what is wrong with them can be said.
            const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
            const bool looksLikeOption = next != nullptr && next[0] == '-' && next[1] != '\0' &&
                                         !(next[1] >= '0' && next[1] <= '9') && next[1] != '.';
            if (next == nullptr || looksLikeOption) {
                error = "option " + name + " needs a value";
                return ParseOutcome::Misuse;
            }
            value = argv[++i];
        }
        if (known->takesValue && value.empty()) {
            error = "option " + name + " needs a value";
            return ParseOutcome::Misuse;
        }

        switch (known->id) {
        case Id::Headless: parsed.headless = true; break;
        case Id::Input: parsed.input = value; break;
        case Id::Monitor: parsed.monitor = true; break;
        case Id::Device: parsed.device = value; break;
        case Id::ListDevices: parsed.listDevices = true; break;
        case Id::Keys: {
            std::string why;
            if (!parseKeyScript(value, parsed.keyScript, why)) {
                error = "option --keys: " + why;
                return ParseOutcome::Misuse;
            }
            parsed.keys = value;
            keysGiven = true;
            break;
        }
        case Id::Frames: {
            bool tooLarge = false;
            if (!parsePositive(value, parsed.frames, &tooLarge)) {
                error = tooLarge ? "option --frames: " + quoted(value) + " is too large (at most 9223372036854775807)"
                                 : "option --frames needs a positive whole number of frames, not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            framesGiven = true;
            break;
        }
        case Id::DumpFrame:
            if (!endsWithPng(value)) {
                error = "option --dump-frame needs a file name ending in .png, not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            parsed.dumpFrame = value;
            break;
        case Id::Record: parsed.record = value; break;
        case Id::Scale: {
            int64_t scale = 0;
            if (!parsePositive(value, scale) || scale > 4) {
                error = "option --scale needs a whole number from 1 to 4, not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            parsed.scale = static_cast<int>(scale);
            break;
        }
        case Id::From:
        case Id::To: {
            int64_t frame = 0;
            if (!parseTime(value, frame)) {
                error =
                    "option " + name + " needs a time in seconds or as M:SS (e.g. 90, 1:30.5), not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            (known->id == Id::From ? parsed.fromFrame : parsed.toFrame) = frame;
            (known->id == Id::From ? fromGiven : toGiven) = true;
            break;
        }
        case Id::VideoSize:
            if (!parseVideoSize(value, parsed.videoWidth, parsed.videoHeight) || parsed.videoWidth % 2 != 0 ||
                parsed.videoHeight % 2 != 0) {
                error = "option --video-size needs an even width and height such as 1920x1080, not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            break;
        case Id::Stats: parsed.stats = true; break;
        case Id::Fullscreen: parsed.fullscreen = true; break;
        case Id::Quiet: parsed.quiet = true; break;
        case Id::Gain:
            if (!parseGain(value, parsed.gain)) {
                error = "option --gain needs a number from 0.25 to 16, not " + quoted(value);
                return ParseOutcome::Misuse;
            }
            break;
        case Id::AutoGain: parsed.autoGain = true; break;
        case Id::NoOsd: parsed.noOsd = true; break;
        case Id::NoConfig: parsed.noConfig = true; break;
        case Id::Help: return ParseOutcome::Help;
        case Id::Version: return ParseOutcome::Version;
        }
    }

    if (!positional.empty()) {
        if (!parsed.input.empty()) {
            error = "option --input and the file " + quoted(positional) + " are two inputs: choose one";
            return ParseOutcome::Misuse;
        }
        parsed.input = positional;
    }

    // Combinations: the sound comes from exactly one place, and the headless
    // machine has neither a clock of its own nor audio devices.
    if (parsed.headless && parsed.input.empty()) {
        error = "option --headless needs --input FILE";
        return ParseOutcome::Misuse;
    }
    if (!parsed.headless && (keysGiven || framesGiven)) {
        error = std::string("option ") + (keysGiven ? "--keys" : "--frames") +
                " is for the headless machine only (add --headless --input FILE)";
        return ParseOutcome::Misuse;
    }
    if (parsed.headless && (parsed.monitor || !parsed.device.empty() || parsed.listDevices)) {
        const char* name = parsed.monitor ? "--monitor" : parsed.listDevices ? "--list-devices" : "--device";
        error = std::string("option ") + name + " needs an audio device, which --headless has not";
        return ParseOutcome::Misuse;
    }
    if (!parsed.input.empty() && (parsed.monitor || !parsed.device.empty())) {
        error = std::string("option ") + (parsed.monitor ? "--monitor" : "--device") +
                " and --input are two sound sources: choose one";
        return ParseOutcome::Misuse;
    }
    if (parsed.monitor && !parsed.device.empty()) {
        error = "options --monitor and --device are two sound sources: choose one";
        return ParseOutcome::Misuse;
    }
    if ((fromGiven || toGiven) && (parsed.record.empty() || !parsed.headless)) {
        error = std::string("option ") + (fromGiven ? "--from" : "--to") +
                " is for a headless --record (add --headless --input FILE --record FILE)";
        return ParseOutcome::Misuse;
    }
    if (toGiven && parsed.toFrame <= parsed.fromFrame) {
        error = "option --to needs a time after --from (and after 0)";
        return ParseOutcome::Misuse;
    }
    if (parsed.videoWidth != 0 && parsed.record.empty()) {
        error = "option --video-size is for --record";
        return ParseOutcome::Misuse;
    }
    if (parsed.gain != 0 && parsed.autoGain) {
        error = "options --gain and --auto-gain are two gains: choose one";
        return ParseOutcome::Misuse;
    }
    return ParseOutcome::Run;
}
