// Starting ffmpeg (or any helper program) the one way the recorder and the
// audio reader both need: no shell, its own process group, and the signals a
// helper must feel back at their defaults.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Where one of the child's standard streams goes: NULL_STREAM is /dev/null,
// INHERITED_STREAM is ours; any other value is a descriptor dup'ed in place.
constexpr int NULL_STREAM = -1;
constexpr int INHERITED_STREAM = -2;

// Starts PROGRAM (a full path) with ARGS (ARGS[0] its name) and the given
// standard input, output and error. Its own process group, so a Ctrl-C
// meant for us does not cut an encoding short before shut-down has written
// the last frame; SIGINT, SIGTERM and SIGPIPE at their defaults, no signal
// blocked. The child is in the clean-up registry (stop.h) from the moment
// it exists: `childSlot` (-1 when the registry is full). `extra`, when it is
// a descriptor, is the child's descriptor 3 (a second input). Returns 0 and
// the child's pid, or the errno of the failure.
int spawnChild(const std::string& program, std::vector<std::string> args, int in, int out, int err, pid_t& pid,
               int& childSlot, int extra = INHERITED_STREAM);

// Ends a child spawnChild started: killed first, with whatever it started
// (its process group), when `kill`; waited for and taken out of the
// registry. Its status as waitpid gives it, or -1 when none was running.
// `pid` and `childSlot` are -1 afterwards.
int reapChild(pid_t& pid, int& childSlot, bool kill);

// Waits up to about `limitMs` for a child on its way out (it has closed its
// input); its status, or -1 when it is still running (or none was).
int awaitChild(pid_t& pid, int& childSlot, int limitMs);
