// Stop requests and the clean-up registry, each case in a process of its own
// (the handlers are for the whole process).
#include "platform/machine/stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/machine/machine.h"

namespace {

bool underThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string scratchPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/kaleido-stop-" + std::to_string(getpid()) + "-" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeFile(const std::string& path) { std::ofstream(path) << "partial"; }

// A child that would outlive us unless it is killed, the leader of its own
// process group with a grandchild in it (ffmpeg's own helpers); their pids
// are written to `pidFile`, the child's first.
void spawnSleeper(const std::string& pidFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const std::string script = "sleep 60 & echo $! >>'" + pidFile + "'; wait";
        execlp("sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    registerChild(pid);
    std::ofstream(pidFile) << pid << "\n";
    // The grandchild's pid is there once the shell has started it.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(pidFile);
        pid_t first = 0, second = 0;
        if (in >> first >> second) break;
        usleep(10000);
    }
}

// Whether the process is gone (or a zombie waiting for whoever adopted it).
bool processEnded(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        if (!(stat >> pidField >> name >> state) || state == "Z") return true;
        usleep(50000);
    }
    return false;
}

struct EndCase {
    const char* label;
    int first;  // 0: none
    int second; // the signal the process dies of
};

class StopSignals : public ::testing::TestWithParam<EndCase> {};

// A stop request leaves the process running; a second one, or any other
// signal that ends it, removes the temporaries and the frames of a sequence
// and kills the children (and theirs) first.
TEST_P(StopSignals, RemoveTemporariesAndChildrenBeforeTheProcessEnds) {
    const EndCase c = GetParam();
    // A file in a private folder, both registered (the folder first).
    const std::string folder = scratchPath("private");
    const std::string temporary = folder + "/partial.y4m";
    const std::string pidFile = scratchPath("child.pid");
    mkdir(folder.c_str(), 0700);
    makeFile(temporary);
    // Frames 0 to 11 of a sequence written; frame 12 is somebody else's.
    const std::string framePrefix = scratchPath("frame-");
    auto frameName = [&](int n) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03d", n);
        return framePrefix + digits + ".png";
    };
    for (int n = 0; n <= 12; ++n) makeFile(frameName(n));
    EXPECT_EXIT(
        {
            installStopHandlers();
            registerTemporary(folder.c_str());
            registerTemporary(temporary.c_str());
            if (!registerSequence(framePrefix.c_str(), ".png", 3)) _exit(5);
            setSequenceCount(12);
            spawnSleeper(pidFile);
            if (c.first != 0) {
                raise(c.first);
                // Still here, the request noted, nothing removed yet.
                if (stopSignal() != c.first || stopRequested == 0 || !exists(temporary)) _exit(3);
            }
            raise(c.second);
            _exit(4);
        },
        ::testing::KilledBySignal(c.second), "");
    EXPECT_FALSE(exists(temporary)) << c.label;
    EXPECT_FALSE(exists(folder)) << c.label;
    for (int n = 0; n < 12; ++n) EXPECT_FALSE(exists(frameName(n))) << c.label << ": frame " << n;
    EXPECT_TRUE(exists(frameName(12))) << c.label;
    std::remove(frameName(12).c_str());
    pid_t child = 0, grandchild = 0;
    std::ifstream(pidFile) >> child >> grandchild;
    ASSERT_GT(child, 0) << c.label;
    ASSERT_GT(grandchild, 0) << c.label;
    EXPECT_TRUE(processEnded(child)) << c.label;
    EXPECT_TRUE(processEnded(grandchild)) << c.label;
    std::remove(temporary.c_str());
    rmdir(folder.c_str());
    std::remove(pidFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignals,
                         ::testing::Values(EndCase{"second SIGINT", SIGINT, SIGINT},
                                           EndCase{"second SIGTERM", SIGTERM, SIGTERM},
                                           EndCase{"SIGHUP, then SIGINT", SIGHUP, SIGINT},
                                           EndCase{"SIGTERM, then SIGHUP", SIGTERM, SIGHUP},
                                           EndCase{"SIGUSR1", 0, SIGUSR1}, EndCase{"SIGALRM", 0, SIGALRM},
                                           EndCase{"SIGUSR2", 0, SIGUSR2}, EndCase{"raised SIGSEGV", 0, SIGSEGV},
                                           EndCase{"SIGXCPU", 0, SIGXCPU}, EndCase{"SIGABRT", 0, SIGABRT}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p != 0; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

TEST(StopRegistry, ForgottenTemporariesStayAndTheRegistryIsBounded) {
    const std::string kept = scratchPath("kept.png");
    const std::string removed = scratchPath("removed.png");
    makeFile(kept);
    makeFile(removed);
    EXPECT_EXIT(
        {
            installStopHandlers();
            const int slot = registerTemporary(kept.c_str());
            registerTemporary(removed.c_str());
            forgetTemporary(slot); // renamed into place: it is the user's file now
            // A full registry refuses, never overruns.
            int refused = 0;
            for (size_t i = 0; i < MAX_TEMPORARIES + 2; ++i) refused += registerTemporary("/nonexistent/x") < 0;
            if (refused != 3) _exit(3);
            if (registerTemporary(std::string(MAX_TEMPORARY_PATH, 'a').c_str()) != -1) _exit(4);
            raise(SIGUSR1);
            _exit(5);
        },
        ::testing::KilledBySignal(SIGUSR1), "");
    EXPECT_TRUE(exists(kept));
    EXPECT_FALSE(exists(removed));
    std::remove(kept.c_str());
    std::remove(removed.c_str());
}

// A signal that comes between a file's creation and its registration waits
// for the registration, so the file is removed all the same.
TEST(StopRegistry, ASignalWhileAFileIsRegisteredWaitsForIt) {
    const std::string made = scratchPath("made.png");
    EXPECT_EXIT(
        {
            installStopHandlers();
            const SignalsHeld held;
            makeFile(made);
            raise(SIGUSR1);
            registerTemporary(made.c_str());
        },
        ::testing::KilledBySignal(SIGUSR1), "");
    EXPECT_FALSE(exists(made));
    std::remove(made.c_str());
}

// A shell starts background jobs with SIGINT ignored: kill -INT still stops
// them. nohup's ignored SIGHUP stays ignored.
TEST(StopSignalsInherited, SigintIsTakenEvenWhenIgnoredSighupIsNot) {
    EXPECT_EXIT(
        {
            signal(SIGINT, SIG_IGN);
            signal(SIGHUP, SIG_IGN);
            installStopHandlers();
            raise(SIGHUP);
            if (stopRequested != 0) _exit(3);
            raise(SIGINT);
            _exit(stopSignal() == SIGINT ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A write past the file-size limit fails with EFBIG, to be reported as any
// write error, instead of killing the process without a word.
TEST(StopSignalsInherited, AFileSizeLimitFailsTheWriteAndKillsNothing) {
    const std::string path = scratchPath("limited");
    EXPECT_EXIT(
        {
            installStopHandlers();
            struct rlimit limit = {};
            limit.rlim_cur = limit.rlim_max = 4096;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) _exit(4);
            char block[4096] = {};
            if (write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) _exit(5);
            const ssize_t past = write(fd, block, sizeof block);
            _exit(past == -1 && errno == EFBIG ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(path.c_str());
}

// A read or write that would block gives up when a stop arrives during the
// wait, and at once when one is already pending.
TEST(StopWaits, ABlockedWaitGivesUpOnAStop) {
    for (bool forWriting : {false, true}) {
        EXPECT_EXIT(
            {
                installStopHandlers();
                int fds[2];
                if (pipe2(fds, O_NONBLOCK) != 0) _exit(3);
                // Nothing to read; for writing, the pipe filled to the brim.
                char block[4096] = {};
                if (forWriting) {
                    while (write(fds[1], block, sizeof block) > 0) {}
                }
                const int fd = forWriting ? fds[1] : fds[0];
                const pid_t parent = getpid();
                if (fork() == 0) {
                    usleep(50000);
                    kill(parent, SIGTERM);
                    _exit(0);
                }
                if (waitForFd(fd, forWriting, -1) != 0 || stopSignal() != SIGTERM) _exit(4);
                // Pending: no wait at all, even without a time limit.
                if (waitForFd(fd, forWriting, -1) != 0) _exit(5);
                clearStopRequest();
                if (waitForFd(fd, forWriting, 10) != 0 || stopRequested != 0) _exit(6);
                // Ready is ready.
                if (waitForFd(forWriting ? fds[0] : fds[1], !forWriting, -1) != 1) _exit(7);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A read blocked on a registered input (a pipe whose writer is silent) sees
// the end of the input once a stop is requested, though the handler restarts it.
TEST(StopWaits, AStopEndsABlockedReadOfARegisteredInput) {
    if (underThreadSanitizer()) {
        // Its runtime holds a signal back until the blocked read returns,
        // which here it never does.
        GTEST_SKIP() << "signals wait for the end of a blocked read under ThreadSanitizer";
    }
    EXPECT_EXIT(
        {
            installStopHandlers();
            int fds[2];
            if (pipe(fds) != 0) _exit(3);
            registerInput(fds[0]); // its write end stays open here: only the stop can end the read
            const pid_t parent = getpid();
            if (fork() == 0) {
                usleep(50000);
                kill(parent, SIGINT);
                _exit(0);
            }
            char byte = 0;
            const ssize_t got = read(fds[0], &byte, 1);
            _exit(got == 0 && stopSignal() == SIGINT ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
