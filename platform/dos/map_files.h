// Where the palette map files come from.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xdg/user_folder.h"

// Opens the named map file for reading from the first of: the current
// directory, the user's folder, the installed folder, the copy that was built
// into the program. Null only when none has a file of that name. Close the
// result with fclose.
//
// A file that is there but cannot be read (no permission, a directory, a
// pipe, a device, a broken link, a read that fails) or that gives no colour
// (no line at all, no line that starts with a number) is passed over with
// one warning on standard error that says why and where the palette comes
// from instead; a pipe is never waited on. A file that gives colours but
// does not look like a palette (a line that is not three numbers 0..255,
// fewer than 256 lines) is still used, with a warning naming the file, the
// first such line and the palette.
std::FILE* openMapFile(const char* name);

// For sessions. When set, the map files come from here and nowhere else
// (null: there is none of that name).
extern std::FILE* (*mapFileGiven)(const char* name);
// When set, told of each map file opened before the program reads it; it may
// read the file through if it puts the position back at the start.
extern void (*mapFileOpened)(const char* name, std::FILE* file);

// The folders searched after the current directory (an empty one is
// skipped). By default: $XDG_CONFIG_HOME/kaleidoscope (or
// $HOME/.config/kaleidoscope), then share/kaleidoscope beside the folder of
// the running program.
void setMapFolders(const std::string& user, const std::string& installed);
std::string defaultUserMapFolder();
std::string defaultInstalledMapFolder();

// Looks: named sets of the three maps. A look other than classic is a folder
// of its name under looks/ in the user's folder or the installed one (the
// user's first), or one built into the program; with it chosen, openMapFile
// takes each map from the look, and a map the look has not from where the
// classic look takes it, with a warning. "classic" is the maps found as
// above, the start-up look.
extern const char* const CLASSIC_LOOK;
// A look made while the program runs (from an image or a colour scheme):
// the text of its three map files, clouds.map, default.map, colshift.map.
// Found by its name before any folder's look of that name.
void addMadeLook(const std::string& name, const std::string (&maps)[3]);
// Every look there is: classic first, then the others by name, each once.
std::vector<std::string> lookNames();
// false, and nothing changed, when there is no look of that name.
bool chooseLook(const std::string& name);
const std::string& chosenLook();
