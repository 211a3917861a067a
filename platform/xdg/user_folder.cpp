// The user's folder for the program's settings and palettes.
#include "platform/xdg/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Why a path that exists is no file to read, or an empty string when it may be one.
std::string whyNotAFile(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return "";
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    if (S_ISFIFO(status.st_mode)) return "it is a named pipe";
    if (S_ISSOCK(status.st_mode)) return "it is a socket";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "it is a device";
    return "it is not a regular file";
}

} // namespace

namespace {

// The program's folder under the base directory `variable` names, else under
// $HOME/`fallback`.
std::string baseFolder(const char* variable, const char* fallback) {
    const char* base = std::getenv(variable);
    if (base && base[0] == '/') return std::string(base) + "/kaleidoscope";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/" + fallback + "/kaleidoscope";
    return "";
}

} // namespace

std::string userConfigFolder() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

std::string userStateFolder() { return baseFolder("XDG_STATE_HOME", ".local/state"); }

bool makeUserFolders(const std::string& folder, std::string& why) {
    why.clear();
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat status;
        if (!part.empty() && stat(part.c_str(), &status) != 0) {
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                why = part + ": " + std::strerror(errno);
                return false;
            }
        } else if (!part.empty() && !S_ISDIR(status.st_mode)) {
            why = part + " is not a folder";
            return false;
        }
        if (end == std::string::npos) return true;
    }
}

// A pipe opened without O_NONBLOCK would wait for a writer; regular files
// ignore the flag.
std::FILE* openUserFile(const std::string& path, std::string& why) {
    why.clear();
    struct stat status;
    // Not there, as far as can be seen (a folder on the way may be closed to us).
    if (lstat(path.c_str(), &status) != 0) return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT ? "it is a broken link" : std::strerror(errno);
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || !(why = whyNotAFile(status)).empty()) {
        if (why.empty()) why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        why = std::strerror(errno);
        close(fd);
    }
    return file;
}

bool isLookName(const std::string& name) {
    constexpr size_t LONGEST_LOOK_NAME = 64;
    if (name.empty() || name.size() > LONGEST_LOOK_NAME || name[0] == '.' || name[0] == '-') return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}
