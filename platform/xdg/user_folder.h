// The user's folder for the program's settings and palettes.
#pragma once
#include <cstdio>
#include <string>

// $XDG_CONFIG_HOME/kaleidoscope, or $HOME/.config/kaleidoscope when that is
// not set (or not an absolute path, as the base directory rules say); empty
// when neither gives one.
std::string userConfigFolder();

// $XDG_STATE_HOME/kaleidoscope, or $HOME/.local/state/kaleidoscope, by the
// same rules: what the program keeps between runs that is not a setting.
std::string userStateFolder();

// Makes `folder` and the folders on its way that are missing, each only the
// user may enter (0700, as the base directory rules ask). False with the
// reason when one cannot be made or is not a folder.
bool makeUserFolders(const std::string& folder, std::string& why);

// Opens a file that the user may have put there, for reading, if it is a
// regular file; never waits on a pipe or device. Null with `why` empty when
// there is nothing of that name (or a folder on the way cannot be searched),
// with the reason ("it is a directory", "Permission denied", ...) when there
// is something that cannot be read.
std::FILE* openUserFile(const std::string& path, std::string& why);

// A name a look can have, and so the name of its folder: letters, digits,
// '-', '_' and '.', not beginning with '.' or '-', at most 64 characters, so
// that it is never a path nor an option.
bool isLookName(const std::string& name);
