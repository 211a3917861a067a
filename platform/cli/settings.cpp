// The settings file: checked line by line, then merged under the command
// line by the same parser, so a setting means exactly what its option means.
#include "platform/cli/settings.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/quoted_text.h"
#include "platform/xdg/user_folder.h"

namespace {

// A settings file is a few lines; anything longer is not one.
constexpr size_t LONGEST_FILE = 64 * 1024;

bool commandLineGives(SettingKind kind, const Options& given) {
    switch (kind) {
    case SettingKind::Source: return given.headless || !given.input.empty() || given.monitor || !given.device.empty();
    case SettingKind::Gain: return given.gain != 0 || given.autoGain;
    case SettingKind::Own:
    case SettingKind::None: return false;
    }
    return false;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// true, false and their usual spellings; -1 for anything else.
int flagValue(std::string value) {
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (value == yes) return 1;
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (value == no) return 0;
    }
    return -1;
}

struct Item {
    std::string argument; // "--name" or "--name=value"
    int line;
    SettingKind kind;
    OptionMachine machine;
};

const OptionRow* findSetting(const std::string& name) {
    for (size_t i = 0; i < OPTION_ROW_COUNT; ++i) {
        if (OPTION_ROWS[i].setting != SettingKind::None && name == OPTION_ROWS[i].name + 2) return &OPTION_ROWS[i];
    }
    return nullptr;
}

// `item` added to the settings before it; false with `why` when they no
// longer go together, on their own or under the command line. Two
// settings (or a setting and the command line) that do not go together
// are so named at the line that made it so, and each line costs a parse of
// the command line, not of the lines before it.
bool takeSetting(OptionReader& settings, const Item& item, int argc, const char* const* argv, std::string& why) {
    const char* const argument[] = {item.argument.c_str()};
    if (readArguments(settings, 0, 1, argument, why) != ParseOutcome::Run) return false;
    OptionReader alone = settings;
    if (finishReading(alone, why) != ParseOutcome::Run) return false;
    OptionReader merged = settings;
    return readArguments(merged, 1, argc, argv, why) == ParseOutcome::Run &&
           finishReading(merged, why) == ParseOutcome::Run;
}

// The file's items in order; false with `error` at the first bad line.
bool readItems(const std::string& path, const std::string& text, std::vector<Item>& items, std::string& error) {
    int lineNumber = 0;
    // Some editors begin a UTF-8 file with a byte order mark; it is no part of the first name.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        for (char c : line) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                error = where + "the line holds a control character";
                return false;
            }
        }
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        const std::string name = trimmed(line.substr(0, equals));
        if (equals == std::string::npos || name.empty()) {
            error = where + "not a \"name = value\" line: " + quoted(line);
            return false;
        }
        const std::string value = trimmed(line.substr(equals + 1));
        const OptionRow* setting = findSetting(name);
        if (!setting) {
            error = where + "unknown setting " + quoted(name) + " (known: " + settingNames() + ")";
            return false;
        }
        std::string argument = setting->name;
        if (setting->valueName == nullptr) {
            const int flag = flagValue(value);
            if (flag < 0) {
                error = where + name + " takes true or false, not " + quoted(value);
                return false;
            }
            if (flag == 0) continue;
        } else {
            if (value.empty()) {
                error = where + name + " needs a value";
                return false;
            }
            argument += "=" + value;
        }
        // The option on its own, so that its value is checked as on the command line.
        Options alone;
        std::string why;
        const char* const one[] = {"kaleidoscope", argument.c_str()};
        if (parseOptions(2, one, alone, why) != ParseOutcome::Run) {
            error = where + why;
            return false;
        }
        items.push_back({argument, lineNumber, setting->setting, setting->machine});
    }
    return true;
}

} // namespace

std::string settingsFilePath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? "" : folder + "/kaleidoscope.conf";
}

SettingsOutcome applySettingsFile(const std::string& path, int argc, const char* const* argv, Options& parsed,
                                  std::string& error, std::string& warning) {
    error.clear();
    warning.clear();
    if (path.empty()) return SettingsOutcome::Applied;
    std::string why;
    std::FILE* file = openUserFile(path, why);
    if (!file) {
        if (!why.empty()) warning = path + " cannot be read (" + why + "); no settings are used";
        return SettingsOutcome::Applied;
    }
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= LONGEST_FILE) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        warning = path + " cannot be read (a read failed); no settings are used";
        return SettingsOutcome::Applied;
    }
    return applySettingsText(path, text, argc, argv, parsed, error);
}

SettingsOutcome applySettingsText(const std::string& path, const std::string& text, int argc, const char* const* argv,
                                  Options& parsed, std::string& error) {
    if (text.size() > LONGEST_FILE) {
        error = path + ": longer than " + std::to_string(LONGEST_FILE / 1024) + " KiB, which no settings file is";
        return SettingsOutcome::Misuse;
    }

    std::vector<Item> items;
    if (!readItems(path, text, items, error)) return SettingsOutcome::Misuse;
    // The settings go before the command line, so that it wins.
    OptionReader settings;
    for (const Item& item : items) {
        // A headless run has no window and no sound card: their settings are not for it.
        if (commandLineGives(item.kind, parsed) || (parsed.headless && item.machine == OptionMachine::Live)) continue;
        std::string why;
        if (!takeSetting(settings, item, argc, argv, why)) {
            error = path + ":" + std::to_string(item.line) + ": " + why;
            return SettingsOutcome::Misuse;
        }
    }
    OptionReader merged = settings;
    if (readArguments(merged, 1, argc, argv, error) != ParseOutcome::Run ||
        finishReading(merged, error) != ParseOutcome::Run) {
        error = path + ": " + error;
        return SettingsOutcome::Misuse;
    }
    parsed = merged.parsed;
    return SettingsOutcome::Applied;
}
