// The terminal's modes while the program draws in it (terminal_session.h).
//
// What is set is undone in one async-signal-safe function (write,
// tcsetattr, dup2 and close only), which the stop handlers call before a
// signal ends the process, and exit calls too.
#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/stop.h"

namespace {

// Into the alternate screen (the cursor saved with it), the cursor hidden,
// the screen cleared; and back: any sequence cut short cancelled (CAN), the
// colours reset, any update cut short ended, the cursor shown, the main
// screen and cursor back.
constexpr char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char LEAVE_SEQUENCE[] = "\x18\x1b[0m\x1b[?2026l\x1b[?25h\x1b[?1049l";
// How long the end of a session waits for a slow terminal to take the rest.
constexpr int DRAIN_MS = 500;

// Most of what standard error said during a session that is kept to be
// said again after it; beyond, the oldest goes.
constexpr size_t MOST_HELD_ERROR_BYTES = 16384;

struct Session {
    volatile std::sig_atomic_t active = 0;
    // Standard error, when it is this terminal: a pipe while the session
    // runs, so that a line written there (ours or a library's) never lands
    // among the cells; its own descriptor kept to put back.
    volatile std::sig_atomic_t errorSaved = -1;
    int errorRead = -1;
    std::string errorHeld;  // all of it, said again once the terminal is given back
    std::string errorLines; // not yet taken by takeErrorLines
    // The terminal opened again, for writing without ever blocking: its own
    // O_NONBLOCK, not that of standard output, which the shell shares.
    int outFd = -1;
    int inFd = -1;
    bool inOpened = false; // /dev/tty, opened for the keys
    termios saved = {};
    struct sigaction previousWinch = {};
    bool exitHookSet = false;
    std::string unwritten; // what the terminal has not taken yet
    size_t written = 0;    // of it
};

Session session;
volatile std::sig_atomic_t resized = 0;

void onWinch(int) { resized = 1; }

// Writes what the terminal takes now. False when it is gone.
bool writeSome(const char* bytes, size_t length, size_t& done) {
    while (done < length) {
        const ssize_t n = write(session.outFd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all of it, waiting at most until `deadlineMs` passes.
void writeWithin(const char* bytes, size_t length, size_t& done, int waitMs) {
    while (done < length && writeSome(bytes, length, done) && done < length && waitMs > 0) {
        pollfd fd = {session.outFd, POLLOUT, 0};
        if (poll(&fd, 1, 10) < 0 && errno != EINTR) return;
        waitMs -= 10;
    }
}

// Async-signal-safe: the terminal as it was. Nothing here waits for it.
void restoreNow() {
    if (session.active == 0) return;
    session.active = 0;
    const int savedErrno = errno;
    size_t done = 0;
    writeSome(LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1, done);
    tcsetattr(session.outFd, TCSANOW, &session.saved);
    errno = savedErrno;
}

// Async-signal-safe: standard error back on its own descriptor.
void restoreErrorNow() {
    const int saved = session.errorSaved;
    if (saved < 0) return;
    session.errorSaved = -1;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

void restoreAll() {
    restoreNow();
    restoreErrorNow();
}

void endErrorCapture();

void restoreAtExit() {
    restoreNow();
    endErrorCapture();
}

// Whether standard error is the terminal the session draws in.
bool errorOnTerminal(int outFd) {
    struct stat err = {}, out = {};
    return isatty(STDERR_FILENO) == 1 && fstat(STDERR_FILENO, &err) == 0 && fstat(outFd, &out) == 0 &&
           err.st_rdev == out.st_rdev;
}

// Standard error into a pipe that never blocks a writer (a line that finds
// it full is lost, never a hang); nothing changes when one cannot be made.
void captureError() {
    if (!errorOnTerminal(session.outFd)) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    session.errorRead = ends[0];
    session.errorSaved = saved;
    session.errorHeld.clear();
    session.errorLines.clear();
}

// What the pipe holds now, kept.
void readError() {
    if (session.errorRead < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(session.errorRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const size_t count = static_cast<size_t>(n);
        session.errorHeld.append(buffer, count);
        if (session.errorHeld.size() > MOST_HELD_ERROR_BYTES) {
            session.errorHeld.erase(0, session.errorHeld.size() - MOST_HELD_ERROR_BYTES);
        }
        session.errorLines.append(buffer, count);
        if (session.errorLines.size() > MOST_HELD_ERROR_BYTES) session.errorLines.clear();
    }
}

// Standard error as it was, then what it was told meanwhile.
void endErrorCapture() {
    if (session.errorRead < 0) return;
    std::fflush(stderr);
    readError();
    restoreErrorNow();
    close(session.errorRead);
    session.errorRead = -1;
    size_t done = 0;
    while (done < session.errorHeld.size()) {
        const ssize_t n = write(STDERR_FILENO, session.errorHeld.data() + done, session.errorHeld.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    session.errorHeld.clear();
    session.errorLines.clear();
}

int keyDescriptor() {
    if (isatty(STDIN_FILENO) == 1) return STDIN_FILENO;
    return open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

bool flushUnwritten() {
    if (!writeSome(session.unwritten.data(), session.unwritten.size(), session.written)) return false;
    if (session.written == session.unwritten.size()) {
        session.unwritten.clear();
        session.written = 0;
    }
    return true;
}

} // namespace

bool terminalOnStandardOutput() { return isatty(STDOUT_FILENO) == 1; }

bool startTerminalSession(char* reason, size_t reasonSize) {
    if (session.active != 0) return true;
    if (!terminalOnStandardOutput()) {
        std::snprintf(reason, reasonSize, "standard output is not a terminal");
        return false;
    }
    const char* name = ttyname(STDOUT_FILENO);
    const int out = name == nullptr ? -1 : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (out < 0) {
        std::snprintf(reason, reasonSize, "cannot open the terminal: %s", std::strerror(errno));
        return false;
    }
    termios raw = {};
    if (tcgetattr(out, &session.saved) != 0) {
        std::snprintf(reason, reasonSize, "cannot read the terminal's modes: %s", std::strerror(errno));
        close(out);
        return false;
    }
    const int in = keyDescriptor();
    if (in < 0) {
        std::snprintf(reason, reasonSize, "no terminal to read keys from: %s", std::strerror(errno));
        close(out);
        return false;
    }
    session.outFd = out;
    session.unwritten.clear();
    session.written = 0;
    session.inFd = in;
    session.inOpened = in != STDIN_FILENO;
    raw = session.saved;
    // Bytes as typed, one at a time, nothing echoed; Ctrl-C, Ctrl-Z, Ctrl-S
    // are keys. Output goes on as before.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Before anything changes: the handlers and exit undo it from here on.
    if (!session.exitHookSet) {
        std::atexit(restoreAtExit);
        session.exitHookSet = true;
    }
    setSignalRestore(restoreAll);
    session.active = 1;
    if (tcsetattr(session.outFd, TCSANOW, &raw) != 0) {
        std::snprintf(reason, reasonSize, "cannot set the terminal's modes: %s", std::strerror(errno));
        endTerminalSession();
        return false;
    }
    struct sigaction winch = {};
    winch.sa_handler = onWinch;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, &session.previousWinch);
    resized = 1;
    writeTerminal(std::string(ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1));
    captureError();
    return true;
}

void endTerminalSession() {
    if (session.outFd < 0) return;
    if (session.active != 0) {
        // The frame under way, then the way back, as far as the terminal takes them soon.
        writeWithin(session.unwritten.data(), session.unwritten.size(), session.written, DRAIN_MS);
        size_t done = 0;
        writeWithin(LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1, done, DRAIN_MS);
        session.active = 0;
        tcsetattr(session.outFd, TCSANOW, &session.saved);
    }
    endErrorCapture();
    setSignalRestore(nullptr);
    sigaction(SIGWINCH, &session.previousWinch, nullptr);
    if (session.inOpened) close(session.inFd);
    close(session.outFd);
    session.outFd = -1;
    session.inFd = -1;
    session.inOpened = false;
    session.unwritten.clear();
    session.written = 0;
}

bool terminalSessionActive() { return session.active != 0; }

void terminalSize(int& columns, int& rows) {
    winsize size = {};
    if (ioctl(session.outFd >= 0 ? session.outFd : STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
        return;
    }
    columns = 80;
    rows = 24;
}

bool terminalResized() {
    if (resized == 0) return false;
    resized = 0;
    return true;
}

int readTerminalInput(uint8_t* bytes, size_t room) {
    if (session.inFd < 0) return -1;
    pollfd fd = {session.inFd, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return 0;
    if ((fd.revents & POLLIN) == 0) return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? -1 : 0;
    const ssize_t n = read(session.inFd, bytes, room);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return -1;
}

bool terminalReadyForOutput() {
    if (session.outFd < 0 || !flushUnwritten() || !session.unwritten.empty()) return false;
    int queued = 0;
    return ioctl(session.outFd, TIOCOUTQ, &queued) != 0 || queued == 0;
}

bool writeTerminal(const std::string& bytes) {
    if (session.outFd < 0) return false;
    session.unwritten += bytes;
    return flushUnwritten();
}

std::string takeErrorLines() {
    readError();
    const size_t end = session.errorLines.rfind('\n');
    if (end == std::string::npos) return "";
    std::string lines = session.errorLines.substr(0, end + 1);
    session.errorLines.erase(0, end + 1);
    return lines;
}

std::string askTerminal(const std::string& query, int waitMs) {
    std::string reply;
    if (session.outFd < 0 || session.inFd < 0) return reply;
    size_t done = 0;
    writeWithin(query.data(), query.size(), done, waitMs);
    if (done < query.size()) return reply;
    // The primary device attributes' reply, ESC [ ? ... c, ends what the terminal says.
    while (waitMs > 0) {
        const size_t start = reply.find("\x1b[?");
        if (start != std::string::npos && reply.find('c', start) != std::string::npos) break;
        pollfd fd = {session.inFd, POLLIN, 0};
        const int ready = poll(&fd, 1, 10);
        waitMs -= 10;
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || (fd.revents & POLLIN) == 0) {
            if (ready > 0) break; // hung up
            continue;
        }
        char buffer[256];
        const ssize_t n = read(session.inFd, buffer, sizeof buffer);
        if (n > 0 && reply.size() < 4096) reply.append(buffer, static_cast<size_t>(n));
        if (n == 0) break;
    }
    return reply;
}

void terminalPixelSize(int& width, int& height) {
    winsize size = {};
    width = height = 0;
    if (ioctl(session.outFd >= 0 ? session.outFd : STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        width = size.ws_xpixel;
        height = size.ws_ypixel;
    }
}
