// The option rows as text, one a line, fields separated by tabs (a help
// text's line breaks as "\n"), for the test that holds the man page and the
// bash completion to them:
// name, short name, value name, machine, setting kind, section, help, files.
#include <cstdio>
#include <string>

#include "platform/cli/options.h"

namespace {

const char* shown(const char* text) { return text != nullptr ? text : ""; }

std::string oneLine(const char* text) {
    std::string line;
    for (const char* c = shown(text); *c != '\0'; ++c) line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return line;
}

const char* machineName(OptionMachine machine) {
    switch (machine) {
    case OptionMachine::Both: return "both";
    case OptionMachine::Live: return "live";
    case OptionMachine::Headless: return "headless";
    case OptionMachine::HeadlessRecord: return "headless-record";
    }
    return "?";
}

const char* settingName(SettingKind kind) {
    switch (kind) {
    case SettingKind::None: return "";
    case SettingKind::Own: return "own";
    case SettingKind::Source: return "source";
    case SettingKind::Gain: return "gain";
    }
    return "?";
}

} // namespace

int main() {
    for (size_t i = 0; i < OPTION_ROW_COUNT; ++i) {
        const OptionRow& row = OPTION_ROWS[i];
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.name, shown(row.shortName), shown(row.valueName),
                    machineName(row.machine), settingName(row.setting), shown(row.section), oneLine(row.help).c_str(),
                    shown(row.files));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
