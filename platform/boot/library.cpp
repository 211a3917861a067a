// Several inputs, one video each (library.h). Each render is a child of its
// own: the program's state is global and starts afresh in every process,
// and a failed input cannot take the others with it.
#include "platform/boot/library.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cli/options.h"
#include "platform/machine/stop.h"
#include "platform/text/quoted_text.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for the child; a stop request of ours is passed on to it once, and
// it leaves through its own shut-down. The child's exit status, or 128 + N.
int waitForChild(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            const int ready = waitForFd(pidfd, false, -1);
            if (ready == 0) {
                kill(pid, stopSignal());
                break;
            }
            if (ready == 1 || errno != EINTR) break;
        }
        close(pidfd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

void renderEachInput() {
    const std::string pattern = options.record;
    const std::vector<std::string> inputs = options.inputs;
    size_t made = 0;
    size_t kept = 0;
    size_t failed = 0;
    int stopStatus = 0;
    for (const std::string& input : inputs) {
        const std::string video = recordFor(pattern, input);
        if (stopStatus == 0 && stopSignal() != 0) stopStatus = 128 + stopSignal();
        if (stopStatus != 0) {
            std::printf("%s: not made, the run was stopped\n", shownName(input).c_str());
            ++failed;
            continue;
        }
        if (!options.overwrite && exists(video)) {
            std::printf("%s: kept %s, already there\n", shownName(input).c_str(), shownName(video).c_str());
            ++kept;
            continue;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = -1;
        int slot = -1;
        {
            SignalsHeld held;
            pid = fork();
            if (pid == 0) {
                // The child: a single run of its one input, in its own process group.
                setpgid(0, 0);
                options.input = input;
                options.record = video;
                options.inputs.clear();
                return;
            }
            if (pid > 0) slot = registerChild(pid);
        }
        if (pid < 0) {
            std::printf("%s: failed, no process to render it in\n", shownName(input).c_str());
            ++failed;
            continue;
        }
        const int status = waitForChild(pid);
        forgetChild(slot);
        if (status == 0) {
            std::printf("%s: made %s\n", shownName(input).c_str(), shownName(video).c_str());
            ++made;
        } else {
            std::printf("%s: failed (exit status %d), %s not made\n", shownName(input).c_str(), status,
                        shownName(video).c_str());
            ++failed;
        }
    }
    std::printf("%zu made, %zu kept, %zu failed\n", made, kept, failed);
    std::fflush(stdout);
    std::exit(stopStatus != 0 ? stopStatus : failed != 0 ? 1 : 0);
}
