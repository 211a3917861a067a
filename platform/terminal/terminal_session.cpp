// The terminal's modes while the program draws in it (terminal_session.h).
//
// What is set is undone in one async-signal-safe function (write and
// tcsetattr only), which the stop handlers call before a signal ends the
// process, and exit calls too.
#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

struct Session {
    volatile std::sig_atomic_t active = 0;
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

void restoreAtExit() { restoreNow(); }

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
    setSignalRestore(restoreNow);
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
