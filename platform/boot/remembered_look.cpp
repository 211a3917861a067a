// The look last chosen with the window's keys, kept between runs of the window.
//
// The file is the program's own, in the user's state folder, not a setting:
// a line "look = NAME" under a comment. It is read once at start-up, before
// anything is drawn, and written whole each time a key changes the look, so
// that a run that ends however it ends leaves the last look chosen. A
// listing of the looks reads it to mark the current one, and never writes.
#include "platform/boot/remembered_look.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/dos/map_files.h"
#include "platform/media/output_file.h"
#include "platform/text/quoted_text.h"
#include "platform/xdg/user_folder.h"

namespace {

// Far more than the file ever holds; a bigger file is not ours.
constexpr size_t LARGEST_STATE_FILE = 4096;

bool writeWarned = false;

void warn(const std::string& text) { std::fprintf(stderr, "kaleidoscope: warning: %s\n", text.c_str()); }

// The name of the look line, or empty (with `why`) when the text is not what
// the program writes.
std::string lookIn(const std::string& text, std::string& why) {
    std::string name;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string key = "look = ";
        if (line.compare(0, key.size(), key) != 0 || !name.empty() || !isLookName(line.substr(key.size()))) {
            why = "it is damaged (" + quoted(line.substr(0, 40)) + ")";
            return "";
        }
        name = line.substr(key.size());
    }
    if (name.empty()) why = "it names no look";
    return name;
}

bool writeLook(const std::string& name, std::string& reason) {
    const std::string path = rememberedLookFile();
    if (path.empty()) {
        reason = "there is no home folder";
        return false;
    }
    if (!makeUserFolders(userStateFolder(), reason)) return false;
    return writeWholeFile(
        path, "# The look last chosen with F5 and F6 in kaleidoscope's window.\nlook = " + name + "\n", reason);
}

} // namespace

std::string rememberedLookFile() {
    const std::string folder = userStateFolder();
    return folder.empty() ? "" : folder + "/look";
}

std::string readRememberedLook(const std::string& startLook, bool writeAgain) {
    const std::string path = rememberedLookFile();
    if (path.empty()) return "";
    std::string why;
    std::FILE* file = openUserFile(path, why);
    if (!file && why.empty()) return ""; // nothing remembered yet
    std::string text, name;
    if (file) {
        char buffer[512];
        size_t n;
        while (text.size() <= LARGEST_STATE_FILE && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        if (std::ferror(file)) {
            why = "it cannot be read";
        } else if (text.size() > LARGEST_STATE_FILE || text.find('\0') != std::string::npos) {
            why = "it is damaged";
        } else {
            name = lookIn(text, why);
        }
        std::fclose(file);
    }
    if (!name.empty()) {
        const std::vector<std::string> looks = lookNames();
        if (std::find(looks.begin(), looks.end(), name) != looks.end()) return name;
        why = "there is no look called " + name + " now";
    }
    if (!writeAgain) {
        warn("the remembered look in " + path + " is passed over: " + why);
        return "";
    }
    warn("the remembered look in " + path + " is passed over: " + why + "; it is written again");
    std::string reason;
    if (!writeLook(startLook, reason)) {
        warn("cannot write " + path + ": " + reason);
        writeWarned = true;
    }
    return "";
}

void rememberLook(const std::string& name) {
    std::string reason;
    if (writeLook(name, reason) || writeWarned) return;
    warn("cannot remember the look in " + rememberedLookFile() + ": " + reason);
    writeWarned = true;
}
