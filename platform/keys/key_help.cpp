// The keys' list: the program's first, then the window's.
#include "platform/keys/key_help.h"

#include <cstring>

// Holds the table of keys and lays it out as aligned text. Rows are printed in table order, and
// both functions walk the whole table, so a new row needs no other change here. keyHelpLines does
// not measure the keys itself: the summaries line up only when its column is larger than
// keyHelpKeysWidth().
const KeyHelp KEY_HELP[] = {
    {"a", "clouds mode", "Clouds mode: each point coloured by its place in the trail.", KeyOwner::Program},
    {"b", "colour-shift mode (at start)",
     "Colour-shift mode, the mode the program starts in: the palette rotates under the trail, so points change "
     "colour as they age.",
     KeyOwner::Program},
    {"c", "default mode",
     "Default mode: echoes of the sound's angle now and 2, 5 and 8 steps earlier, in four colours.", KeyOwner::Program},
    {"F2, F3", "arrows: trail (F2), curve (F3)",
     "Choose what Up and Down change in the current mode: the trail length (F2) or the amplitude curve (F3).",
     KeyOwner::Program},
    {"Up, Down", "longer/shorter trail, or curve",
     "A longer or shorter trail (1.5 times or 2/3 as long, 2 to 2000 points), or the other amplitude curve.",
     KeyOwner::Program},
    {"Esc", "quit", "Quit.", KeyOwner::Program},
    {"F1", "help card on/off", "The help card, with every key, on and off.", KeyOwner::Window},
    {"F11, Alt+Enter", "full screen on/off", "Full screen on and off.", KeyOwner::Window},
    {"F12", "screenshot into this directory",
     "A screenshot into the current directory: kaleidoscope-YYYYMMDD-HHMMSS.png.", KeyOwner::Window},
    {"Ctrl+Up, Ctrl+Down", "more/less gain",
     "More or less gain, in steps of 3 dB from 0.25 to 16 times; after --auto-gain this fixes the gain where it "
     "stands.",
     KeyOwner::Window},
    {"F5, F6", "previous/next look",
     "The previous and the next look, at once, without restarting the mode or clearing the trail; the window (or "
     "the terminal's bottom line) says the look's name.",
     KeyOwner::Window},
};

// Counted here because the header declares the array without a size, so sizeof works only beside
// the definition.
const size_t KEY_HELP_COUNT = sizeof KEY_HELP / sizeof KEY_HELP[0];

// Widths are in bytes, which equal characters as long as the keys' names stay ASCII.
int keyHelpKeysWidth() {
    size_t width = 0;
    for (const KeyHelp& row : KEY_HELP) width = std::strlen(row.keys) > width ? std::strlen(row.keys) : width;
    return static_cast<int>(width);
}

// Neither argument may be negative, as the conversion to size_t would make it huge.
std::string keyHelpLines(int indent, int column) {
    std::string text;
    const size_t summaryAt = static_cast<size_t>(indent) + static_cast<size_t>(column);
    for (const KeyHelp& row : KEY_HELP) {
        std::string line(static_cast<size_t>(indent), ' ');
        line += row.keys;
        // With indent 2 and column 20 the summary starts at offset 22: "a" gets 19 spaces,
        // "Ctrl+Up, Ctrl+Down" gets 2. Keys that reach or pass that offset get one space, which
        // also keeps the subtraction from wrapping.
        line += std::string(line.size() < summaryAt ? summaryAt - line.size() : 1, ' ');
        text += line + row.summary + "\n";
    }
    return text;
}
