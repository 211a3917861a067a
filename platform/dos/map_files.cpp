// Palette map files: the current directory, the user's folder, the installed
// folder, else the built-in copy.
//
// Only a regular file counts: fopen would happily open a directory (and the
// first read then fails), and a pipe or device could block the start-up, so
// a file is opened without waiting and looked at before it is read. What
// cannot be read is passed over, with a warning, to the next place; the
// palette built in from data/ is always there, so the program looks the same
// from any directory.
#include "platform/dos/map_files.h"

#include <unistd.h>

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

namespace {

constexpr int PALETTE_LINES = 256;
constexpr int LONGEST_LINE = 79; // what one read of the loader takes
constexpr int CTRL_Z = 26;

bool foldersSet = false;
std::string userFolder;
std::string installedFolder;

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

// Reads the file's palette lines as the loader will (carriage returns
// dropped, a Ctrl-Z ends it) and warns about the first that is not a palette
// line, or about too few lines. Leaves the file at its start. False with the
// reason when a read fails (a file that opens but cannot be read is passed
// over, not read as a black palette).
bool checkPalette(std::FILE* file, const std::string& path, const char* name, std::string& why) {
    std::string line;
    int lines = 0;
    bool ended = false;
    std::string problem;
    while (!ended && lines < PALETTE_LINES && problem.empty()) {
        line.clear();
        int c;
        size_t length = 0; // up to a NUL, which ends the text a line's numbers are read from
        bool nul = false;
        while ((c = std::getc(file)) != '\n') {
            if (c == EOF && std::ferror(file)) {
                why = std::strerror(errno);
                return false;
            }
            if (c == EOF || c == CTRL_Z) {
                ended = true;
                break;
            }
            if (c == '\r') continue;
            ++length;
            if (c == '\0') nul = true;
            if (!nul) line += static_cast<char>(c);
        }
        if (ended && length == 0) break;
        ++lines;
        if (length > LONGEST_LINE) {
            problem = "line " + std::to_string(lines) + " is longer than " + std::to_string(LONGEST_LINE) +
                      " characters, so it counts as two or more";
        } else if (!isPaletteLine(line)) {
            problem = "line " + std::to_string(lines) + " " + shown(line) + " is not three numbers 0..255";
        }
    }
    if (problem.empty() && lines < PALETTE_LINES) {
        problem = "it has " + std::to_string(lines) + " lines, not " + std::to_string(PALETTE_LINES) + " (entries " +
                  std::to_string(lines) + "..255 stay black)";
    }
    if (!problem.empty()) warn(path + ": " + problem + "; " + paletteOf(name) + " is read from it as it is");
    std::rewind(file);
    return true;
}

std::FILE* openBuiltIn(const char* name) {
    for (const EmbeddedMap* map = embeddedMaps; map->name; ++map) {
        if (std::strcmp(map->name, name) == 0) {
            // Opened for reading only, so the table is never written.
            return fmemopen(const_cast<uint8_t*>(map->bytes), map->size, "rb");
        }
    }
    return nullptr;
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
    if (!foldersSet) setMapFolders(defaultUserMapFolder(), defaultInstalledMapFolder());

    // Files that are there but cannot be read, reported once the palette's
    // real source is known.
    std::string passedOver;
    const std::string places[] = {std::string(name), userFolder.empty() ? "" : userFolder + "/" + name,
                                  installedFolder.empty() ? "" : installedFolder + "/" + name};
    for (const std::string& path : places) {
        if (path.empty()) continue;
        std::string why;
        if (std::FILE* file = openUserFile(path, why)) {
            if (checkPalette(file, path == name ? "./" + path : path, name, why)) {
                if (!passedOver.empty()) warn(passedOver + ", so " + paletteOf(name) + " comes from " + path);
                return file;
            }
            std::fclose(file);
        }
        if (!why.empty()) {
            passedOver += (passedOver.empty() ? "" : " and ") + (path == name ? "./" + path : path) +
                          " cannot be read (" + why + ")";
        }
    }
    std::FILE* file = openBuiltIn(name);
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
