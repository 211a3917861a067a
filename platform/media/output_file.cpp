// Output files written whole or not at all: temporary name, then rename.
#include "platform/media/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int PIPE_BYTES = 1 << 20;
constexpr char PARTIAL[] = ".partial-XXXXXX";

// New files get the usual permissions, as if created by open(2).
mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The extension after the last dot of the last path component, dot included;
// empty when there is none.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

} // namespace

OutputTarget examineOutput(const std::string& path) {
    struct stat existing;
    if (stat(path.c_str(), &existing) != 0 || S_ISREG(existing.st_mode)) return OutputTarget::File;
    if (S_ISDIR(existing.st_mode)) return OutputTarget::Folder;
    return OutputTarget::InPlace;
}

bool createTemporary(const std::string& target, TemporaryName naming, OutputFile& out, std::string& reason) {
    const std::string ext = naming == TemporaryName::BeforeExtension ? extensionOf(target) : "";
    std::string name = target.substr(0, target.size() - ext.size()) + PARTIAL + ext;
    const int fd = mkostemps(&name[0], static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (fchmod(fd, creationMode()) != 0) {
        reason = std::strerror(errno);
        close(fd);
        unlink(name.c_str());
        return false;
    }
    out.target = target;
    out.temporary = name;
    out.fd = fd;
    return true;
}

bool openOutput(const std::string& path, TemporaryName naming, OutputFile& out, std::string& reason) {
    switch (examineOutput(path)) {
    case OutputTarget::Folder: reason = std::strerror(EISDIR); return false;
    case OutputTarget::File: return createTemporary(path, naming, out, reason);
    case OutputTarget::InPlace: break;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    out.target = path;
    out.temporary.clear();
    out.fd = fd;
    return true;
}

bool commitOutput(OutputFile& out, std::string& reason) {
    if (out.fd >= 0 && close(out.fd) != 0) {
        reason = std::strerror(errno);
        out.fd = -1;
        discardOutput(out);
        return false;
    }
    out.fd = -1;
    if (out.temporary.empty()) return true;
    if (std::rename(out.temporary.c_str(), out.target.c_str()) != 0) {
        reason = std::strerror(errno);
        discardOutput(out);
        return false;
    }
    out.temporary.clear();
    return true;
}

void discardOutput(OutputFile& out) {
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    if (!out.temporary.empty()) unlink(out.temporary.c_str());
    out.temporary.clear();
}

int writeFully(int fd, const void* bytes, size_t size) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void widenPipeBuffer(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
}
