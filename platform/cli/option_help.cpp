// --help: the option rows, the settings sentence, the keys and the exit statuses.
#include <algorithm>
#include <string>

#include "platform/cli/options.h"
#include "platform/keys/key_help.h"

std::string settingNames() {
    std::string names;
    for (size_t i = 0; i < OPTION_ROW_COUNT; ++i) {
        const OptionRow& row = OPTION_ROWS[i];
        if (row.setting == SettingKind::None) continue;
        if (!names.empty()) names += ", ";
        names += row.name + 2;
    }
    return names;
}

namespace {

// Where an option's help begins, the least room between it and its name,
// and the width no line of it goes past.
constexpr size_t HELP_COLUMN = 24;
constexpr size_t HELP_GAP = 2;
constexpr size_t HELP_WIDTH = 80;

// `words` in lines of at most `width`, the first after `first`, each later
// one after `indent` spaces.
std::string wrapped(const std::string& first, const std::string& words, size_t width, size_t indent = 0) {
    std::string text = first, line;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            text += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return text + line + "\n";
}

// "  --input FILE" and its help, the help's later lines under its first: a
// line of it begins where the row's help says ('\n') or where it would go
// past the width. A name too long to leave the gap before the column has its
// help on the lines below it.
void addOptionLine(std::string& text, std::string& label, const OptionRow& row) {
    if (!label.empty()) label += ", ";
    if (row.shortName != nullptr) label += std::string(row.shortName) + ", ";
    label += row.name;
    if (row.valueName != nullptr) label += std::string(" ") + row.valueName;
    if (row.help == nullptr) return;
    std::string line = "  " + label;
    if (line.size() + HELP_GAP > HELP_COLUMN) line += "\n";
    line.resize(line.back() == '\n' ? line.size() + HELP_COLUMN : HELP_COLUMN, ' ');
    const std::string help = row.help;
    for (size_t start = 0;;) {
        const size_t end = help.find('\n', start);
        line = wrapped(line, help.substr(start, end - start), HELP_WIDTH - HELP_COLUMN, HELP_COLUMN);
        if (end == std::string::npos) break;
        line.append(HELP_COLUMN, ' ');
        start = end + 1;
    }
    text += line;
    label.clear();
}

// The settings as the help's sentence names them: "a, b and c".
std::string settingsSentence() {
    std::string names = settingNames();
    const size_t last = names.rfind(", ");
    if (last != std::string::npos) names.replace(last, 2, " and ");
    return wrapped("Settings: lines of \"name = value\" in ~/.config/kaleidoscope/kaleidoscope.conf\n",
                   "(or $XDG_CONFIG_HOME/kaleidoscope/) for " + names + "; the command line wins.", 80);
}

const char* const HELP_HEAD = "usage: kaleidoscope [OPTION]... [FILE]\n"
                              "kaleidoscope: a real-time sound visualiser. FILE is the same as --input FILE.\n"
                              "\n";

const char* const HELP_EXIT_STATUS =
    "Exit status: 0 done (also the window's close button and signals); 1 a file could\n"
    "not be read or written, or no input to sample; 2 misuse (options, settings, key\n"
    "script, an output refused before any work); 129, 130, 143 a headless render\n"
    "stopped by SIGHUP, SIGINT, SIGTERM (its file finished); 141 --record's pipe\n"
    "closed.\n";

std::string composeHelp() {
    std::string text = HELP_HEAD, label;
    for (size_t i = 0; i < OPTION_ROW_COUNT; ++i) {
        const OptionRow& row = OPTION_ROWS[i];
        if (row.section != nullptr) text += std::string(row.section) + ":\n";
        addOptionLine(text, label, row);
    }
    return text + "\n" + settingsSentence() + "\nKeys:\n" + keyHelpLines(2, 22) + "\n" + HELP_EXIT_STATUS;
}

} // namespace

const std::string& helpText() {
    static const std::string text = composeHelp();
    return text;
}
