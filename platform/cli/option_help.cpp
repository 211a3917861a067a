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

// "  --input FILE" and its help, the help's later lines under its first.
void addOptionLine(std::string& text, std::string& label, const OptionRow& row) {
    if (!label.empty()) label += ", ";
    if (row.shortName != nullptr) label += std::string(row.shortName) + ", ";
    label += row.name;
    if (row.valueName != nullptr) label += std::string(" ") + row.valueName;
    if (row.help == nullptr) return;
    constexpr size_t HELP_COLUMN = 24;
    std::string line = "  " + label;
    line.resize(std::max(line.size() + 1, HELP_COLUMN), ' ');
    for (const char* c = row.help; *c != '\0'; ++c) {
        line += *c;
        if (*c == '\n') line.append(HELP_COLUMN, ' ');
    }
    text += line + "\n";
    label.clear();
}

// `words` in lines of at most `width`, the first after `first`.
std::string wrapped(const std::string& first, const std::string& words, size_t width) {
    std::string text = first, line;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return text + line + "\n";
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
    "stopped by SIGHUP, SIGINT, SIGTERM (its file finished); 141 --record's pipe closed.\n";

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
