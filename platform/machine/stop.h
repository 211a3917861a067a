// Stop requests, and what must be cleaned up however the process ends.
//
// SIGINT, SIGTERM and SIGHUP request a stop: the machine puts an Esc into the
// key buffer and the program leaves through its own shut-down, and every
// blocking read or write of ours gives up (waitForFd below). A second SIGINT,
// SIGTERM or SIGHUP ends the process at once: the registered children are
// killed, the registered temporary files removed, and the process dies of
// that signal. Every other signal that would end the process (SIGUSR1,
// SIGALRM, SIGQUIT, a crash, ...) removes the temporaries and kills the
// children first, then takes its usual course. SIGXFSZ is ignored: a write
// past the file-size limit fails with EFBIG and is reported as any other
// write error.
//
// The registry is fixed-size and the handlers only read it, so it is safe to
// use from a signal handler: register a temporary file before it is created
// and forget it once it is renamed or removed; register a child right after
// it is spawned and forget it once it has been waited for.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

// Installs the handlers; SIGPIPE and SIGXFSZ are ignored (a closed pipe and
// a file-size limit are write errors to report). Idempotent.
void installStopHandlers();

// The signal that requested the stop (SIGINT, SIGTERM, SIGHUP), 0 when none.
int stopSignal();
// Requests a stop as that signal would (for tests and for the machines).
void requestStop(int signalNumber);
// Forgets a stop request (tests).
void clearStopRequest();

constexpr size_t MAX_TEMPORARIES = 8;
constexpr size_t MAX_CHILDREN = 4;
constexpr size_t MAX_TEMPORARY_PATH = 4096;

// Holds back every signal for its lifetime: a file created and then
// registered (a name only known once it is made), or a child spawned and
// then registered, cannot be missed by a handler in between.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Slot numbers, or -1 when the registry is full or the path too long (the
// file is then simply not removed on a signal).
int registerTemporary(const char* path);
void forgetTemporary(int slot);
// A child is the leader of its own process group: the whole group is killed.
int registerChild(pid_t pid);
void forgetChild(int slot);

// A numbered sequence of files being written (PREFIX, the number padded
// with zeros to WIDTH digits, SUFFIX): the first `count` of them are removed
// when the process ends by a signal. One sequence at a time; false when the
// name is too long (its files are then not removed on a signal).
bool registerSequence(const char* prefix, const char* suffix, int width);
void setSequenceCount(unsigned long long count);
void forgetSequence();

// An input descriptor that a blocking read may wait on (a pipe, a FIFO, a
// terminal): on a stop request /dev/null takes its place, so a read blocked
// on it (restarted after the handler) sees the end of the input at once.
// Slot number, or -1 when full.
constexpr size_t MAX_INPUTS = 3;
int registerInput(int fd);
void forgetInput(int slot);

// Ends a registered input's reads as a stop does (a time limit for it ran
// out). Async-signal-safe.
void endInput(int slot);

// What the handlers do before the process ends: kill the children (SIGKILL:
// they write nothing we keep), then remove the temporaries and the frames of
// the sequence: files first, then folders (a temporary may be a private
// folder that held them).
// Async-signal-safe.
void cleanUpNow();

// A function the handlers call first when a signal ends the process (the
// terminal given back as it was); it must be async-signal-safe. nullptr: none.
void setSignalRestore(void (*restore)());

// Waits until `fd` is readable (or writable), a stop is requested, or
// `timeoutMs` passes (-1: no limit). Returns 1 when ready, 0 on a stop or a
// time-out, -1 on an error (errno set). A stop requested before the call
// returns 0 at once.
int waitForFd(int fd, bool forWriting, int timeoutMs);
