// Starting ffmpeg (or any helper program): no shell, its own process group.
#include "platform/media/spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h> // environ (g++ defines _GNU_SOURCE)

#include <cerrno>

#include "platform/machine/stop.h"

namespace {

void place(posix_spawn_file_actions_t& actions, int stream, int fd, int nullMode) {
    if (fd == NULL_STREAM) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", nullMode, 0);
    } else if (fd != INHERITED_STREAM) {
        posix_spawn_file_actions_adddup2(&actions, fd, stream);
    }
}

} // namespace

int spawnChild(const std::string& program, std::vector<std::string> args, int in, int out, int err, pid_t& pid,
               int& childSlot, int extra) {
    std::vector<char*> argv;
    // The pointers reach into this function's own copy of the arguments, which must stay unchanged
    // until the spawn returns.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    place(actions, STDIN_FILENO, in, O_RDONLY);
    place(actions, STDOUT_FILENO, out, O_WRONLY);
    place(actions, STDERR_FILENO, err, O_WRONLY);
    // Any negative value, NULL_STREAM included, means no descriptor 3.
    if (extra >= 0) posix_spawn_file_actions_adddup2(&actions, extra, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // The mask survives exec, so without an empty one the child would keep whatever this thread
    // has blocked.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child leader of a group numbered like its pid, which is what lets
    // reapChild signal -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid = -1;
    childSlot = -1;
    int spawned;
    {
        // One hold spans both the spawn and the registration; childSlot stays -1 if the spawn
        // fails.
        const SignalsHeld held;
        spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0) childSlot = registerChild(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

int reapChild(pid_t& pid, int& childSlot, bool kill) {
    if (pid <= 0) return -1;
    if (kill) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    pid_t waited;
    do {
        // An interrupted wait is repeated, since giving up would forget a child that has not been
        // reaped.
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid = -1;
    forgetChild(childSlot);
    childSlot = -1;
    return waited < 0 ? -1 : status;
}

int awaitChild(pid_t& pid, int& childSlot, int limitMs) {
    // Polls every 10 ms: a limit of 25 polls at 0, 10 and 20 and gives up after about 30 ms; a
    // limit of 0 never polls.
    for (int waitedMs = 0; waitedMs < limitMs && pid > 0; waitedMs += 10) {
        int status = 0;
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            pid = -1;
            forgetChild(childSlot);
            childSlot = -1;
            return status;
        }
        if (waited < 0 && errno != EINTR) break;
        usleep(10000);
    }
    // Here pid and childSlot are left as they were, so reapChild can still end the child.
    return -1;
}
