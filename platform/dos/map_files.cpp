// Palette map files: the current directory, the user's folder, the installed
// folder, else the built-in copy; or, with a look chosen, the look's folder.
//
// Only a regular file counts: fopen would happily open a directory (and the
// first read then fails), and a pipe or device could block the start-up, so
// a file is opened without waiting and looked at before it is read. What
// cannot be read, or would give no colour at all (no line, no line of
// numbers), is passed over, with a warning, to the next place; the palette
// built in from data/ is always there, so the program looks the same from
// any directory and a bad file never blanks the picture.
#include "platform/dos/map_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dos/embedded_maps.h"
#include "platform/xdg/user_folder.h"

#ifndef KALEIDO_DATA_FROM_BIN
#define KALEIDO_DATA_FROM_BIN "../share/kaleidoscope"
#endif

const char* const CLASSIC_LOOK = "classic";

namespace {

constexpr int PALETTE_LINES = 256;
constexpr int LONGEST_LINE = 79; // what one read of the loader takes
constexpr int CTRL_Z = 26;

struct MadeLook {
    std::string name;
    std::string maps[3];
};
std::vector<MadeLook> madeLooks;

bool foldersSet = false;
std::string userFolder;
std::string installedFolder;
std::string lookChosen = CLASSIC_LOOK;

// The palette a file is for, as the user knows it.
const char* paletteOf(const char* name) {
    if (std::strcmp(name, "clouds.map") == 0) return "the clouds palette (key a)";
    if (std::strcmp(name, "default.map") == 0) return "the default palette (key c)";
    if (std::strcmp(name, "colshift.map") == 0) return "the colour-shift palette (key b)";
    return "a palette";
}

void warn(const std::string& text) { std::fprintf(stderr, "kaleidoscope: warning: %s\n", text.c_str()); }

// A line of a palette: three numbers 0..255 first (what follows them has no
// effect on the palette).
bool isPaletteLine(const std::string& line) {
    size_t i = 0;
    for (int number = 0; number < 3; ++number) {
        const size_t blanks = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (number > 0 && i == blanks) return false;
        const size_t digits = i;
        long value = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && value <= 255) {
            value = value * 10 + (line[i] - '0');
            ++i;
        }
        if (i == digits || value > 255) return false;
    }
    return i == line.size() || line[i] == ' ' || line[i] == '\t';
}

// Text shown from a line: printable ASCII, at most 40 characters.
std::string shown(const std::string& line) {
    std::string text;
    for (char c : line.substr(0, 40)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return "\"" + text + (line.size() > 40 ? "...\"" : "\"");
}

// Whether the loader takes a colour from this piece of a line (what one of
// its reads takes): its first number scans.
bool givesAColour(const std::string& piece) {
    int value = 0;
    return std::sscanf(piece.c_str(), "%d", &value) == 1;
}

// Reads the file's palette lines as the loader will (carriage returns
// dropped, a Ctrl-Z ends it, a read takes at most LONGEST_LINE characters)
// and warns about the first that is not a palette line, or about too few
// lines. Leaves the file at its start. False, with what is wrong in
// `trouble`, for a file that is no palette at all: a read fails, there is
// no line, or no read of the loader's gives a colour (it would be read as a
// black palette); such a file is passed over for the next place's.
bool checkPalette(std::FILE* file, const std::string& path, const char* name, std::string& trouble) {
    std::string line;
    int lines = 0;
    int reads = 0; // the loader's reads so far, one palette entry each
    bool colour = false;
    bool ended = false;
    bool full = false; // the loader's reads all taken: it reads no further
    std::string problem;
    std::string first; // the first line, shown when no line gives a colour
    while (!ended && !full && lines < PALETTE_LINES && (problem.empty() || !colour)) {
        line.clear();
        std::string piece; // the loader's current read, up to a NUL (which ends the text it scans)
        int c;
        size_t length = 0, pieceLength = 0;
        bool nul = false, pieceNul = false;
        while (true) {
            c = std::getc(file);
            if (c == EOF && std::ferror(file)) {
                trouble = std::string("cannot be read (") + std::strerror(errno) + ")";
                return false;
            }
            if (c == EOF || c == CTRL_Z) {
                ended = true;
                break;
            }
            if (c == '\r') continue;
            // A full read leaves the rest of the line, its line feed even, to the next.
            if (pieceLength == LONGEST_LINE) {
                if (reads++ < PALETTE_LINES && givesAColour(piece)) colour = true;
                piece.clear();
                pieceLength = 0;
                pieceNul = false;
                if (reads >= PALETTE_LINES) {
                    ++length; // the line goes on
                    full = true;
                    break;
                }
            }
            if (c == '\n') break;
            ++length;
            ++pieceLength;
            if (c == '\0') nul = pieceNul = true;
            if (!nul && line.size() <= LONGEST_LINE) line += static_cast<char>(c); // enough to judge and show
            if (!pieceNul) piece += static_cast<char>(c);
        }
        if (ended && length == 0) break;
        if ((!ended || pieceLength > 0) && reads++ < PALETTE_LINES && givesAColour(piece)) colour = true;
        if (++lines == 1) first = line;
        if (!problem.empty()) continue;
        if (length > LONGEST_LINE) {
            problem = "line " + std::to_string(lines) + " is longer than " + std::to_string(LONGEST_LINE) +
                      " characters, so it counts as two or more";
        } else if (!isPaletteLine(line)) {
            problem = "line " + std::to_string(lines) + " " + shown(line) + " is not three numbers 0..255";
        }
    }
    if (lines == 0) {
        trouble = "has no line";
        return false;
    }
    if (!colour) {
        trouble = "has no line of numbers (line 1 is " + shown(first) + ")";
        return false;
    }
    if (problem.empty() && lines < PALETTE_LINES) {
        problem = "it has " + std::to_string(lines) + " lines, not " + std::to_string(PALETTE_LINES) + " (entries " +
                  std::to_string(lines) + "..255 stay black)";
    }
    if (!problem.empty()) warn(path + ": " + problem + "; " + paletteOf(name) + " is read from it as it is");
    std::rewind(file);
    return true;
}

std::FILE* openBuiltIn(const EmbeddedMap* maps, const std::string& name) {
    for (const EmbeddedMap* map = maps; map->name; ++map) {
        if (name == map->name) {
            // Opened for reading only, so the table is never written.
            return fmemopen(const_cast<uint8_t*>(map->bytes), map->size, "rb");
        }
    }
    return nullptr;
}

void ensureFolders() {
    if (!foldersSet) setMapFolders(defaultUserMapFolder(), defaultInstalledMapFolder());
}

std::string looksFolder(const std::string& folder) { return folder.empty() ? "" : folder + "/looks"; }

// The looks in a folder: its sub-folders with a look's name.
void addLooksIn(const std::string& folder, std::vector<std::string>& names) {
    if (folder.empty()) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        struct stat status;
        const std::string name = entry->d_name;
        if (isLookName(name) && stat((folder + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            names.push_back(name);
        }
    }
    closedir(dir);
}

// The first file of `paths` that can be read and is a palette, and its path
// in `from`; what cannot be read or is no palette is added to `passedOver`.
std::FILE* openFirst(const std::string* paths, size_t count, const char* name, std::string& passedOver,
                     std::string& from) {
    for (size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        if (path.empty()) continue;
        const std::string shownPath = path == name ? "./" + path : path;
        std::string why, trouble;
        if (std::FILE* file = openUserFile(path, why)) {
            if (checkPalette(file, shownPath, name, trouble)) {
                from = path;
                return file;
            }
            std::fclose(file);
        } else if (!why.empty()) {
            trouble = "cannot be read (" + why + ")";
        }
        if (!trouble.empty()) passedOver += (passedOver.empty() ? "" : " and ") + shownPath + " " + trouble;
    }
    return nullptr;
}

// The chosen look's map of that name: its folder in the user's looks, in the
// installed ones, else the copy built in; null when it has none.
std::FILE* openLookMap(const char* name, std::string& passedOver) {
    for (const MadeLook& look : madeLooks) {
        if (look.name != lookChosen) continue;
        static const char* const MAPS[] = {"clouds.map", "default.map", "colshift.map"};
        for (int i = 0; i < 3; ++i) {
            const std::string& text = look.maps[i];
            // Opened for reading only, so the text is never written.
            if (std::strcmp(name, MAPS[i]) == 0) return fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        }
        return nullptr;
    }
    const std::string inFolder = "/" + lookChosen + "/" + name;
    const std::string user = looksFolder(userFolder), installed = looksFolder(installedFolder);
    const std::string places[] = {user.empty() ? "" : user + inFolder, installed.empty() ? "" : installed + inFolder};
    std::string from;
    std::FILE* file = openFirst(places, 2, name, passedOver, from);
    if (!file) file = openBuiltIn(embeddedLooks, lookChosen + "/" + name);
    if (file && !passedOver.empty()) {
        warn(passedOver + ", so " + paletteOf(name) + " comes from " +
             (from.empty() ? "the look " + lookChosen + " built into the program" : from));
        passedOver.clear();
    }
    return file;
}

} // namespace

std::string defaultUserMapFolder() { return userConfigFolder(); }

std::string defaultInstalledMapFolder() {
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return "";
    std::string folder(exe, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    // "../share/kaleidoscope" from ".../bin": each "../" takes one folder off.
    std::string rest = KALEIDO_DATA_FROM_BIN;
    while (rest.compare(0, 3, "../") == 0 && !folder.empty()) {
        folder.erase(folder.rfind('/'));
        rest.erase(0, 3);
    }
    return folder + "/" + rest;
}

void setMapFolders(const std::string& user, const std::string& installed) {
    userFolder = user;
    installedFolder = installed;
    foldersSet = true;
}

std::FILE* (*mapFileGiven)(const char* name) = nullptr;
void (*mapFileOpened)(const char* name, std::FILE* file) = nullptr;

namespace {

std::FILE* searchMapFile(const char* name) {
    ensureFolders();

    // Files that are there but cannot be read, reported once the palette's
    // real source is known.
    std::string passedOver;
    if (lookChosen != CLASSIC_LOOK) {
        if (std::FILE* file = openLookMap(name, passedOver)) return file;
        warn((passedOver.empty() ? "" : passedOver + "; ") + "the look " + lookChosen + " has no " + name + ", so " +
             paletteOf(name) + " is the classic look's");
        passedOver.clear();
    }
    const std::string places[] = {std::string(name), userFolder.empty() ? "" : userFolder + "/" + name,
                                  installedFolder.empty() ? "" : installedFolder + "/" + name};
    std::string from;
    if (std::FILE* file = openFirst(places, 3, name, passedOver, from)) {
        if (!passedOver.empty()) warn(passedOver + ", so " + paletteOf(name) + " comes from " + from);
        return file;
    }
    std::FILE* file = openBuiltIn(embeddedMaps, name);
    if (!passedOver.empty())
        warn(passedOver + ", so " + paletteOf(name) + " comes from the copy built into the program");
    return file;
}

} // namespace

std::FILE* openMapFile(const char* name) {
    if (!name || !*name) return nullptr;
    std::FILE* file = mapFileGiven != nullptr ? mapFileGiven(name) : searchMapFile(name);
    if (file != nullptr && mapFileOpened != nullptr) mapFileOpened(name, file);
    return file;
}

void addMadeLook(const std::string& name, const std::string (&maps)[3]) {
    madeLooks.push_back(MadeLook{name, {maps[0], maps[1], maps[2]}});
}

std::vector<std::string> lookNames() {
    ensureFolders();
    std::vector<std::string> names;
    for (const MadeLook& look : madeLooks) names.push_back(look.name);
    for (const EmbeddedMap* map = embeddedLooks; map->name; ++map) {
        const char* slash = std::strchr(map->name, '/');
        if (slash) names.emplace_back(map->name, static_cast<size_t>(slash - map->name));
    }
    addLooksIn(looksFolder(installedFolder), names);
    addLooksIn(looksFolder(userFolder), names);
    names.erase(std::remove(names.begin(), names.end(), std::string(CLASSIC_LOOK)), names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    names.insert(names.begin(), CLASSIC_LOOK);
    return names;
}

bool chooseLook(const std::string& name) {
    const std::vector<std::string> names = lookNames();
    if (!isLookName(name) || std::find(names.begin(), names.end(), name) == names.end()) return false;
    lookChosen = name;
    return true;
}

const std::string& chosenLook() { return lookChosen; }
