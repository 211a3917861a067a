// Output files written whole or not at all: temporary name, then rename.
#include "platform/media/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/stop.h"

namespace {

constexpr int PIPE_BYTES = 1 << 20;
constexpr char PARTIAL[] = ".partial-XXXXXX";

// New files get the usual permissions, as if created by open(2).
mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// Bytes of the extension after the last dot of the last path component, dot
// included; 0 when there is none.
size_t extensionLength(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return path.size() - dot;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// /dev/stdout, /dev/fd/3, /proc/self/fd/1: one of our own descriptors, which
// no other user can redirect. Its number, or -1.
int descriptorOf(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const char* digits = nullptr;
    if (startsWith(path, "/dev/fd/")) digits = path.c_str() + 8;
    if (startsWith(path, "/proc/self/fd/")) digits = path.c_str() + 14;
    if (digits == nullptr || *digits == '\0') return -1;
    long n = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > 1000000) return -1;
        n = n * 10 + (*c - '0');
    }
    return static_cast<int>(n);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A character device named directly (or our descriptor `fd`) that is a terminal.
bool isTerminal(const std::string& path, int fd) {
    if (fd >= 0) return isatty(fd) != 0;
    const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    const bool terminal = isatty(probe) != 0;
    close(probe);
    return terminal;
}

} // namespace

OutputTarget examineOutput(const std::string& path) {
    struct stat info;
    if (descriptorOf(path) >= 0) {
        return fstat(descriptorOf(path), &info) == 0 && S_ISDIR(info.st_mode) ? OutputTarget::Folder
                                                                              : OutputTarget::InPlace;
    }
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return OutputTarget::File;
    if (S_ISDIR(info.st_mode)) return OutputTarget::Folder;
    if (S_ISLNK(info.st_mode)) {
        // A link is replaced, never written through; a link to a folder stays refused.
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? OutputTarget::Folder : OutputTarget::File;
    }
    return OutputTarget::InPlace;
}

FileIdentity identifyInput(const std::string& path) {
    FileIdentity id;
    struct stat info;
    const int got = path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
    if (got == 0 && S_ISREG(info.st_mode)) {
        id.known = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    return id;
}

bool checkOutputName(const std::string& path, const FileIdentity& input, std::string& reason) {
    struct stat info;
    const int fd = descriptorOf(path);
    const bool reached = fd >= 0 ? fstat(fd, &info) == 0 : stat(path.c_str(), &info) == 0;
    if (reached && input.known && info.st_dev == input.device && info.st_ino == input.inode) {
        reason = "that is the input file";
        return false;
    }
    if (reached && S_ISCHR(info.st_mode) && isTerminal(path, fd)) {
        reason = "it is a terminal, and this is binary (redirect it to a file or a program)";
        return false;
    }
    if (fd >= 0) return true;
    struct stat own;
    if (lstat(path.c_str(), &own) != 0) return true; // a new name: the folder decides, when it is made
    if (reached && !S_ISDIR(info.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EROFS)) {
        reason = "it exists and is not writable by you";
        return false;
    }
    // Only what is replaced by a rename meets the sticky bit.
    if (S_ISREG(own.st_mode) || S_ISLNK(own.st_mode)) {
        struct stat folder;
        const uid_t me = geteuid();
        if (stat(folderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && me != 0 &&
            own.st_uid != me && folder.st_uid != me) {
            reason = "it belongs to another user in a folder where only they may replace it (sticky)";
            return false;
        }
    }
    return true;
}

bool sameOutputName(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    const size_t slashA = a.rfind('/');
    const size_t slashB = b.rfind('/');
    const std::string nameA = slashA == std::string::npos ? a : a.substr(slashA + 1);
    const std::string nameB = slashB == std::string::npos ? b : b.substr(slashB + 1);
    if (nameA.empty() || nameA != nameB) return false;
    return stat(folderOf(a).c_str(), &first) == 0 && stat(folderOf(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool createTemporary(const std::string& target, TemporaryName naming, OutputFile& out, std::string& reason) {
    const size_t ext = naming == TemporaryName::BeforeExtension ? extensionLength(target) : 0;
    out.target.assign(target);
    out.folder.clear();
    out.temporary.assign(target, 0, target.size() - ext);
    out.temporary.append(PARTIAL);
    out.temporary.append(target, target.size() - ext, ext);
    int fd = -1;
    {
        const SignalsHeld held;
        fd = mkostemps(&out.temporary[0], static_cast<int>(ext), O_CLOEXEC);
        if (fd >= 0) out.temporarySlot = registerTemporary(out.temporary.c_str());
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        out.temporary.clear();
        return false;
    }
    if (fchmod(fd, creationMode()) != 0) {
        reason = std::strerror(errno);
        close(fd);
        discardOutput(out);
        return false;
    }
    out.fd = fd;
    return true;
}

bool createPrivateTemporary(const std::string& target, OutputFile& out, std::string& reason) {
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    out = OutputFile{};
    out.target = target;
    out.folder = target.substr(0, target.size() - extensionLength(target)) + PARTIAL;
    out.temporary = out.folder + "/" + base;
    const SignalsHeld held;
    if (mkdtemp(&out.folder[0]) == nullptr) {
        reason = std::strerror(errno);
        out.folder.clear();
        out.temporary.clear();
        return false;
    }
    out.temporary.replace(0, out.folder.size(), out.folder);
    // The file before its folder: a fatal signal removes them in that order.
    out.temporarySlot = registerTemporary(out.temporary.c_str());
    out.folderSlot = registerTemporary(out.folder.c_str());
    return true;
}

bool openInPlace(const std::string& path, OutputFile& out, std::string& reason) {
    const int own = descriptorOf(path);
    const int fd =
        own >= 0 ? fcntl(own, F_DUPFD_CLOEXEC, 3) : open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    out = OutputFile{};
    out.target = path;
    out.fd = fd;
    return true;
}

bool openOutput(const std::string& path, TemporaryName naming, OutputFile& out, std::string& reason) {
    switch (examineOutput(path)) {
    case OutputTarget::Folder: reason = std::strerror(EISDIR); return false;
    case OutputTarget::File: return createTemporary(path, naming, out, reason);
    case OutputTarget::InPlace: break;
    }
    return openInPlace(path, out, reason);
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
    forgetTemporary(out.temporarySlot);
    out.temporarySlot = -1;
    discardOutput(out); // the private folder, now empty
    return true;
}

void discardOutput(OutputFile& out) {
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    if (!out.temporary.empty()) unlink(out.temporary.c_str());
    out.temporary.clear();
    if (out.temporarySlot >= 0) forgetTemporary(out.temporarySlot);
    out.temporarySlot = -1;
    if (!out.folder.empty()) {
        // Whatever else the encoder left in our private folder goes with it.
        if (DIR* dir = opendir(out.folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    unlinkat(dirfd(dir), entry->d_name, 0);
                }
            }
            closedir(dir);
        }
        rmdir(out.folder.c_str());
        out.folder.clear();
    }
    if (out.folderSlot >= 0) forgetTemporary(out.folderSlot);
    out.folderSlot = -1;
}

// Waits until `fd` takes bytes: until a stop request, then for the grace.
// 0 when it may be written, else the errno to give up with.
int awaitWritable(int fd) {
    if (stopRequested == 0) {
        const int ready = waitForFd(fd, true, -1);
        if (ready > 0) return 0;
        if (ready < 0) return errno;
    }
    pollfd one = {fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&one, 1, STOP_GRACE_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return errno;
    return ready == 0 ? ETIMEDOUT : 0;
}

// What a blocking pipe takes without waiting: its free whole pages, less
// two for pages partly read or written; at least PIPE_BUF, which poll promised.
size_t pipeRoom(int fd, bool fifo) {
    constexpr int PAGE = 4096;
    const int capacity = fifo ? fcntl(fd, F_GETPIPE_SZ) : -1;
    int queued = 0;
    if (capacity <= 0 || ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return PIPE_BUF;
    const int pages = capacity / PAGE - queued / PAGE - 2;
    return pages > 1 ? static_cast<size_t>(pages) * PAGE : PIPE_BUF;
}

static bool kernelTakesWhatFits = true;

// A write to a blocking pipe that takes what fits and never waits, as on a
// non-blocking one, without changing the descriptor that others share.
// False where the kernel cannot do that for this descriptor.
bool writeWhatFits(int fd, const uint8_t* bytes, size_t size, ssize_t& written) {
    iovec part = {const_cast<uint8_t*>(bytes), size};
    written = pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    return !(written < 0 && (errno == EOPNOTSUPP || errno == EINVAL));
}

int writeFully(int fd, const void* bytes, size_t size) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    struct stat info;
    const bool pipe = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    const int flags = pipe ? fcntl(fd, F_GETFL) : 0;
    // A pipe that others share (standard output) stays blocking for them.
    const bool shared = pipe && flags >= 0 && (flags & O_NONBLOCK) == 0;
    // A pipe is written first and waited for only once it is full: a reader
    // that keeps up costs one write a frame, and the wait is where a stop
    // request reaches a reader that has stalled.
    bool whatFits = shared && kernelTakesWhatFits;
    bool full = false;
    while (size > 0) {
        // Where the kernel cannot write a blocking pipe without waiting, it
        // gets no more than it is sure to take, and only once poll said so.
        if (full || (shared && !whatFits)) {
            if (const int failed = awaitWritable(fd)) return failed;
        }
        ssize_t n = -1;
        if (whatFits && !writeWhatFits(fd, next, size, n)) {
            whatFits = false;
            continue;
        }
        if (!whatFits) {
            const size_t most = shared ? pipeRoom(fd, S_ISFIFO(info.st_mode)) : size;
            n = write(fd, next, size < most ? size : most);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return errno;
            n = 0;
        }
        full = pipe && static_cast<size_t>(n) < size;
        next += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

void askKernelForWhatFits(bool ask) { kernelTakesWhatFits = ask; }

const char* writeErrorText(int code) {
    if (code == ETIMEDOUT) return "stopped: nothing read it for 2 s after the stop request";
    return std::strerror(code);
}

void widenPipeBuffer(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
}

void writeWithoutBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& reason) {
    OutputFile out;
    if (!createTemporary(path, TemporaryName::AfterName, out, reason)) return false;
    if (const int code = writeFully(out.fd, bytes.data(), bytes.size())) {
        reason = writeErrorText(code);
        discardOutput(out);
        return false;
    }
    return commitOutput(out, reason);
}
