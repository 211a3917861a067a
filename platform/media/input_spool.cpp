// The input read once into a private temporary copy.
#include "platform/media/input_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machine/stop.h"
#include "platform/media/output_file.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr size_t CHUNK_BYTES = 1 << 16;

struct Spool {
    std::string folder;
    std::string file;
    int folderSlot = -1;
    int fileSlot = -1;
};

Spool spool;
bool exitHandlerInstalled = false;

void removeSpool() {
    if (!spool.file.empty()) unlink(spool.file.c_str());
    if (!spool.folder.empty()) rmdir(spool.folder.c_str());
    if (spool.fileSlot >= 0) forgetTemporary(spool.fileSlot);
    if (spool.folderSlot >= 0) forgetTemporary(spool.folderSlot);
    spool = Spool{};
}

} // namespace

bool inputIsStream(const std::string& path) {
    if (path == "-") return true;
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool spoolInput(const std::string& path, std::string& copy, std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "cannot read input " + (path == "-" ? std::string("standard input") : shownName(path)) + ": " + reason;
        removeSpool();
        return false;
    };
    removeSpool();
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kaleidoscope-input-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) return fail(std::string("no room for its copy: ") + std::strerror(errno));
    spool.folder = folder;
    spool.file = folder + "/input";
    // The file before its folder: a signal removes them in that order.
    spool.fileSlot = registerTemporary(spool.file.c_str());
    spool.folderSlot = registerTemporary(spool.folder.c_str());
    if (!exitHandlerInstalled) {
        std::atexit(removeSpool);
        exitHandlerInstalled = true;
    }
    const int in = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(std::strerror(errno));
    const int out = open(spool.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        if (in != STDIN_FILENO) close(in);
        return fail(std::string("no room for its copy: ") + std::strerror(saved));
    }
    static char buffer[CHUNK_BYTES];
    bool ok = true;
    std::string reason;
    while (ok) {
        // A stop request ends the wait for a pipe that sends nothing.
        if (waitForFd(in, false, -1) <= 0) {
            ok = false;
            reason = "stopped while reading it";
            break;
        }
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            ok = false;
            reason = std::strerror(errno);
            break;
        }
        if (const int failed = writeFully(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            reason = std::string("no room for its copy: ") + std::strerror(failed);
        }
    }
    if (in != STDIN_FILENO) close(in);
    if (close(out) != 0 && ok) {
        ok = false;
        reason = std::string("no room for its copy: ") + std::strerror(errno);
    }
    if (!ok) return fail(reason);
    copy = spool.file;
    return true;
}
