// The on-screen display's state and text.
#include "platform/osd/osd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/keys/key_help.h"

#include "platform/text/quoted_text.h"

namespace {

// Keeps one block of display state and turns it into text. The event calls store what happened and
// when; composeOsd later works out, from the time it is handed, which boxes still show and how
// opaque they are, and windowTitle reads the same state for the track or the input's name. No
// clock is read here, so event times and frame times must come from the same one. startOsd goes
// first, because it wipes whatever was stored before it.
constexpr int NAME_LENGTH = 160;
constexpr size_t TRACK_CHARS = 80; // in the title, of UTF-8's up to 4 bytes each
// The longest title: the longest mode's name and input's name (or track), and words.
constexpr int OSD_TITLE_LENGTH = NAME_LENGTH + 4 * static_cast<int>(TRACK_CHARS) + 64;

struct Osd {
    bool enabled = false;
    bool capturing = false;
    char inputName[NAME_LENGTH] = "";
    bool statusShown = false;
    Ticks statusAt = 0;
    bool messageShown = false;
    Ticks messageAt = 0;
    char message[OSD_LINE_LENGTH] = "";
    bool help = false;
    // Sized in bytes for TRACK_CHARS characters of four bytes each and the terminator (321), so a
    // line plainLine has cut to 80 characters fits whole and compares equal to itself at the next
    // osdSetTrack.
    char track[4 * TRACK_CHARS + 1] = "";
};

// Every function below reads or changes this one object and no lock guards it, so the calls belong
// on one thread.
Osd osd;

// `text` in `out` of `size` bytes, cut where a character begins.
void copyCut(char* out, int size, const char* text) {
    const size_t kept = cutOnCharacter(text, std::strlen(text), static_cast<size_t>(size) - 1);
    std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(kept), text);
}

// A line beyond OSD_MAX_LINES is dropped silently, and one longer than 79 bytes is cut. The
// pointer stored in `lines` leads into the same object's `text`, so a copied OsdLines would still
// point at the original's characters.
void addLine(OsdLines& box, const char* format, ...) {
    if (box.count >= OSD_MAX_LINES) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(box.text[box.count], OSD_LINE_LENGTH, format, args);
    va_end(args);
    box.lines[box.count] = box.text[box.count];
    ++box.count;
}

// Full for SHOW_MS from `since`, then down to 0 over FADE_MS.
uint8_t fadeAt(Ticks since, Ticks nowMs) {
    const Ticks age = nowMs > since ? nowMs - since : 0;
    if (age < SHOW_MS) return 255;
    if (age >= SHOW_MS + FADE_MS) return 0;
    return static_cast<uint8_t>(255 - (age - SHOW_MS) * 255 / FADE_MS);
}

// The input's name, cut with "..." to fit `room` characters.
void shortName(char* out, int room) {
    const int length = static_cast<int>(std::strlen(osd.inputName));
    if (length <= room) {
        copyCut(out, room + 1, osd.inputName);
    } else {
        const size_t kept = cutOnCharacter(osd.inputName, static_cast<size_t>(length), static_cast<size_t>(room - 3));
        std::snprintf(out, static_cast<size_t>(room + 1), "%.*s...", static_cast<int>(kept), osd.inputName);
    }
}

} // namespace

void startOsd(bool enabled, const char* inputName, bool capturing) {
    // Starting again also forgets the track, any message or status still showing, and an open help
    // card.
    osd = Osd{};
    osd.enabled = enabled;
    osd.capturing = capturing;
    // As every message shows it: a name with an escape or a newline in it
    // could otherwise rewrite the title bar or break the display's lines.
    copyCut(osd.inputName, NAME_LENGTH, shownName(inputName != nullptr ? inputName : "").c_str());
}

bool osdEnabled() { return osd.enabled; }

void osdShowStatus(Ticks nowMs) {
    osd.statusShown = true;
    osd.statusAt = nowMs;
}

void osdShowMessage(const char* text, Ticks nowMs) {
    copyCut(osd.message, OSD_LINE_LENGTH, text);
    osd.messageShown = true;
    osd.messageAt = nowMs;
}

void osdSetTrack(const char* track, Ticks nowMs) {
    const std::string line = plainLine(track != nullptr ? track : "", TRACK_CHARS);
    // The comparison is with the line as stored, after cleaning and cutting, so a player that
    // repeats the same track does not bring the message back. An empty line clears the track, and
    // the title returns to the input's name, without a message.
    if (line == osd.track) return;
    copyCut(osd.track, static_cast<int>(sizeof osd.track), line.c_str());
    // The font has printable ASCII only.
    if (!line.empty()) osdShowMessage(plainLine(line, OSD_LINE_LENGTH - 1, true).c_str(), nowMs);
}

void osdToggleHelp() { osd.help = !osd.help; }

bool osdHelpShown() { return osd.help; }

void formatGain(uint16_t gain, bool automatic, char* out, int size) {
    // Adding 128, half the divisor, rounds to the nearest hundredth: a gain of 360 gives 36128 /
    // 256 = 141, shown as "1.41x". The two-digit field keeps the zero in 1.02, which would
    // otherwise read as 1.2.
    const unsigned hundredths = (unsigned{gain} * 100 + 128) / 256;
    std::snprintf(out, static_cast<size_t>(size), "%s%u.%02ux", automatic ? "auto " : "", hundredths / 100,
                  hundredths % 100);
}

void composeOsd(Ticks nowMs, const ProgramView& program, const LevelView& level, OsdFrame& frame) {
    // Cleared before the test for a display that is off, so a frame object used again shows
    // nothing left from the last call.
    frame.status.count = frame.notice.count = frame.help.count = 0;
    frame.status.opacity = frame.notice.opacity = frame.help.opacity = 0;
    if (!osd.enabled) return;

    const uint8_t statusOpacity = osd.statusShown ? fadeAt(osd.statusAt, nowMs) : 0;
    // The help card hides the status without stopping its clock: closing the card within the two
    // and a half seconds brings back what is left of it.
    if (statusOpacity != 0 && program.modeName != nullptr && !osd.help) {
        char gain[32];
        formatGain(level.gain, level.automatic, gain, sizeof gain);
        addLine(frame.status, "%s mode (%c)", program.modeName, program.modeKey);
        addLine(frame.status, "trail    %d points", program.pointCount);
        addLine(frame.status, "curve    %s", program.rootCurve ? "square root" : "sigmoid");
        addLine(frame.status, "Up/Down  %s", program.adjustTarget == 1 ? "the curve (F3)" : "the trail length (F2)");
        addLine(frame.status, "gain     %s", gain);
        frame.status.opacity = statusOpacity;
    }
    if (statusOpacity == 0) osd.statusShown = false;

    const uint8_t messageOpacity = osd.messageShown ? fadeAt(osd.messageAt, nowMs) : 0;
    if (messageOpacity != 0) {
        addLine(frame.notice, "%s", osd.message);
        frame.notice.opacity = messageOpacity;
    } else {
        // The hint takes the notice box only when no message is in it, and a new message pushes it
        // out again. It has no fade: it stands at full opacity until the level reports sound.
        osd.messageShown = false;
        if (osd.capturing && level.seen && level.silentForMs >= SILENT_HINT_MS) {
            char name[40];
            shortName(name, 34);
            addLine(frame.notice, "no sound from %s", name);
            addLine(frame.notice, "try --monitor (what this machine plays),");
            addLine(frame.notice, "--list-devices and --device NAME, or --gain");
            frame.notice.opacity = 255;
        }
    }

    if (osd.help) {
        addLine(frame.help, "Keys");
        // The summaries in one column, two spaces after the widest keys, so
        // that no key runs into its text.
        const int width = keyHelpKeysWidth();
        // With the heading taking one line, the card has room for 15 keys; addLine drops those
        // after that, so a longer key list needs a larger OSD_MAX_LINES.
        for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
            addLine(frame.help, "%-*s  %s", width, KEY_HELP[i].keys, KEY_HELP[i].summary);
        }
        frame.help.opacity = 255;
    }
}

namespace {

// A known track takes the place of the input's name; a null mode or an empty name drops out
// together with its dash, down to the bare program name.
void composeTitle(const ProgramView& program, char* out, int size) {
    const char* mode = program.modeName;
    const char* input = osd.track[0] != '\0' ? osd.track : osd.inputName;
    if (mode != nullptr && input[0] != '\0') {
        std::snprintf(out, static_cast<size_t>(size), "kaleidoscope - %s mode - %s", mode, input);
    } else if (mode != nullptr) {
        std::snprintf(out, static_cast<size_t>(size), "kaleidoscope - %s mode", mode);
    } else if (input[0] != '\0') {
        std::snprintf(out, static_cast<size_t>(size), "kaleidoscope - %s", input);
    } else {
        std::snprintf(out, static_cast<size_t>(size), "kaleidoscope");
    }
}

} // namespace

void windowTitle(const ProgramView& program, char* out, int size) {
    // The title is composed at full length first and cut afterwards, because snprintf straight
    // into a short `out` could stop in the middle of a UTF-8 character.
    char title[OSD_TITLE_LENGTH];
    composeTitle(program, title, sizeof title);
    copyCut(out, size, title);
}
