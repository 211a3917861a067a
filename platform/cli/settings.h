// The settings file: the options a user keeps, under the command line.
//
// Lines of "name = value" naming a long option without its dashes; a "#"
// that begins a line makes it a comment; blank lines are ignored. Options
// without a value take true or false (also yes/no, on/off, 1/0). Only the
// options that describe a set-up are kept: the rows of OPTION_ROWS marked as
// settings (settingNames() lists them). The command line wins: a setting is
// passed over when the command line gives that option or another of its
// kind (a sound source, a gain).
#pragma once
#include <string>

#include "platform/cli/options.h"

// $XDG_CONFIG_HOME/kaleidoscope/kaleidoscope.conf (see userConfigFolder);
// empty when there is no such folder.
std::string settingsFilePath();

enum class SettingsOutcome { Applied, Misuse };

// Reads the file at `path` (nothing to do when there is none) and merges it
// under the command line argv, which parsed into `parsed` already. On a bad
// line, `error` names the file and the line. A file that is there but
// cannot be read leaves `parsed` as it is, with `warning` saying why.
SettingsOutcome applySettingsFile(const std::string& path, int argc, const char* const* argv, Options& parsed,
                                  std::string& error, std::string& warning);

// The same for the text of a settings file that `path` names in messages.
SettingsOutcome applySettingsText(const std::string& path, const std::string& text, int argc, const char* const* argv,
                                  Options& parsed, std::string& error);
