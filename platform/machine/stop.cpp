// Stop requests and the clean-up registry that the signal handlers use.
#include "platform/machine/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/machine/machine.h"

namespace {

volatile std::sig_atomic_t stopSignalNumber = 0;
int wakePipe[2] = {-1, -1};
bool installed = false;
// Set and read as one pointer; the handler reads it once.
void (*volatile signalRestore)() = nullptr;

struct TemporarySlot {
    volatile std::sig_atomic_t used;
    char path[MAX_TEMPORARY_PATH];
};
TemporarySlot temporaries[MAX_TEMPORARIES];
volatile pid_t children[MAX_CHILDREN];
volatile int inputs[MAX_INPUTS] = {-1, -1, -1};
int devNull = -1;

// The numbered files of a sequence being written.
struct Sequence {
    volatile std::sig_atomic_t used;
    char prefix[MAX_TEMPORARY_PATH];
    char suffix[256];
    int width;
    volatile unsigned long long count;
};
Sequence sequence;

// Removes the sequence's files, numbers count - 1 down to 0. Async-signal-safe.
void removeSequence() {
    if (sequence.used == 0) return;
    const size_t prefixLength = std::strlen(sequence.prefix);
    const size_t suffixLength = std::strlen(sequence.suffix);
    char name[MAX_TEMPORARY_PATH + 256 + 24];
    std::memcpy(name, sequence.prefix, prefixLength);
    for (unsigned long long n = sequence.count; n-- > 0;) {
        char digits[24];
        int count = 0;
        unsigned long long rest = n;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        size_t at = prefixLength;
        for (int i = count; i < sequence.width; ++i) name[at++] = '0';
        while (count > 0) name[at++] = digits[--count];
        std::memcpy(name + at, sequence.suffix, suffixLength + 1);
        unlink(name);
    }
}

// A stop ends every registered input: its reads see the end at once.
void endInputs() {
    for (size_t i = 0; i < MAX_INPUTS; ++i) endInput(static_cast<int>(i));
}

// What each handled signal did before we took it over: a fault goes on to
// the handler that was there (a sanitizer's, or none).
struct sigaction previous[NSIG];

// Dies of `sig` by its default action (a signal that was ignored before we
// took it, SIGINT of a background job, ends with the status the shell would show).
[[noreturn]] void dieOf(int sig) {
    if (previous[sig].sa_handler != SIG_IGN) {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigaction(sig, &fallback, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }
    _exit(128 + sig);
}

void onStopSignal(int sig) {
    const int savedErrno = errno;
    if (stopRequested != 0) {
        // The second request: no more waiting for anything.
        cleanUpNow();
        dieOf(sig);
    }
    stopSignalNumber = sig;
    stopRequested = 1;
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], "!", 1);
        (void)ignored;
    }
    endInputs();
    errno = savedErrno;
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    cleanUpNow();
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP;
    if (fault && info != nullptr && info->si_code > 0) {
        // Raised by the fault itself: returning runs the faulting instruction
        // again under the handler that was there before (a sanitizer's, or none).
        sigaction(sig, &previous[sig], nullptr);
        return;
    }
    dieOf(sig);
}

void take(int sig, bool stop) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // An inherited "ignore" stays as it was (nohup's SIGHUP), except for
    // SIGINT and SIGTERM: a shell starts background jobs with SIGINT ignored,
    // and `kill -INT` must still stop them.
    if (old.sa_handler == SIG_IGN && sig != SIGINT && sig != SIGTERM) return;
    previous[sig] = old;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep a stop request from failing a write that
    // shut-down still needs; our own waits poll the wake pipe instead.
    action.sa_flags = SA_RESTART;
    if (stop) {
        action.sa_handler = onStopSignal;
        // Neither stop handler interrupts the other half way.
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
    } else {
        action.sa_sigaction = onFatalSignal;
        action.sa_flags |= SA_SIGINFO;
    }
    sigaction(sig, &action, nullptr);
}

} // namespace

void installStopHandlers() {
    if (installed) return;
    installed = true;
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    take(SIGINT, true);
    take(SIGTERM, true);
    take(SIGHUP, true);
    const int fatal[] = {SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,  SIGUSR2,
                         SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR, SIGSYS,  SIGSTKFLT};
    for (int sig : fatal) take(sig, false);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, false);
    // A closed pipe and a file grown past the size limit are write errors to
    // report (EPIPE, EFBIG), not deaths.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() { return stopRequested != 0 ? static_cast<int>(stopSignalNumber) : 0; }

void requestStop(int signalNumber) {
    stopSignalNumber = signalNumber;
    stopRequested = 1;
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], "!", 1);
        (void)ignored;
    }
    endInputs();
}

void clearStopRequest() {
    stopRequested = 0;
    stopSignalNumber = 0;
    if (wakePipe[0] >= 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int registerTemporary(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= MAX_TEMPORARY_PATH) return -1;
    for (size_t i = 0; i < MAX_TEMPORARIES; ++i) {
        if (temporaries[i].used != 0) continue;
        std::memcpy(temporaries[i].path, path, length + 1);
        // The path is whole before a handler can see the slot in use.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        temporaries[i].used = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < MAX_TEMPORARIES) temporaries[slot].used = 0;
}

int registerChild(pid_t pid) {
    for (size_t i = 0; i < MAX_CHILDREN; ++i) {
        if (children[i] != 0) continue;
        children[i] = pid;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetChild(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < MAX_CHILDREN) children[slot] = 0;
}

bool registerSequence(const char* prefix, const char* suffix, int width) {
    forgetSequence();
    const size_t prefixLength = std::strlen(prefix);
    const size_t suffixLength = std::strlen(suffix);
    if (prefixLength >= sizeof sequence.prefix || suffixLength >= sizeof sequence.suffix || width < 0 || width > 20) {
        return false;
    }
    std::memcpy(sequence.prefix, prefix, prefixLength + 1);
    std::memcpy(sequence.suffix, suffix, suffixLength + 1);
    sequence.width = width;
    sequence.count = 0;
    // The names are whole before a handler can see the sequence in use.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    sequence.used = 1;
    return true;
}

void setSequenceCount(unsigned long long count) { sequence.count = count; }

void forgetSequence() {
    sequence.used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    sequence.count = 0;
}

int registerInput(int fd) {
    for (size_t i = 0; i < MAX_INPUTS; ++i) {
        if (inputs[i] >= 0) continue;
        inputs[i] = fd;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetInput(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < MAX_INPUTS) inputs[slot] = -1;
}

void endInput(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= MAX_INPUTS) return;
    const int fd = inputs[slot];
    if (fd >= 0 && devNull >= 0) dup3(devNull, fd, O_CLOEXEC);
}

void setSignalRestore(void (*restore)()) { signalRestore = restore; }

void cleanUpNow() {
    void (*restore)() = signalRestore;
    if (restore != nullptr) restore();
    // Children first, so that none creates a file again after it is removed.
    // Each is the leader of its own group: whatever it started goes too.
    for (size_t i = 0; i < MAX_CHILDREN; ++i) {
        const pid_t pid = children[i];
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
    // Files, then folders (a private folder is removed once it is empty).
    removeSequence();
    for (size_t i = 0; i < MAX_TEMPORARIES; ++i) {
        if (temporaries[i].used != 0) unlink(temporaries[i].path);
    }
    for (size_t i = 0; i < MAX_TEMPORARIES; ++i) {
        if (temporaries[i].used != 0) rmdir(temporaries[i].path);
    }
}

int waitForFd(int fd, bool forWriting, int timeoutMs) {
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (stopRequested != 0) return 0;
        int left = timeoutMs;
        if (timeoutMs >= 0) {
            timespec now = {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long passed = (now.tv_sec - start.tv_sec) * 1000ll + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (passed >= timeoutMs) return 0;
            left = static_cast<int>(timeoutMs - passed);
        }
        pollfd fds[2] = {{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = poll(fds, wakePipe[0] >= 0 ? 2 : 1, left);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (stopRequested != 0) return 0;
        if (ready == 0) return 0;
        // An error or a hang-up counts as ready: the read or write says which.
        if (fds[0].revents != 0) return 1;
    }
}
