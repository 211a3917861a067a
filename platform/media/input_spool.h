// Standard input or a pipe read once into a private temporary copy: the
// input of a recording with sound, which both the machine and ffmpeg then
// read (a pipe cannot be read twice), and a stream of a kind libsndfile
// cannot read from a pipe (stream_kind.h), read from its copy as a file.
// The copy is removed at exit, and by the clean-up registry on a signal.
#pragma once
#include <cstdint>
#include <string>

// "-", a FIFO, a device: what cannot be opened again.
bool inputIsStream(const std::string& path);

// The name the input was given by, when `path` is its copy; else `path`.
const std::string& spooledFrom(const std::string& path);

// The most a copy may take (what start-up passes as mostBytes).
constexpr uint64_t MOST_SPOOL_BYTES = 4ull << 30;

// Copies the input into a folder only we can enter; `copy` names the copy.
// With `frames` (at 60 a second; -1 for the whole input) and a WAV stream,
// only the part the recording uses is copied, a few seconds more, and the
// copy's header says so. A copy that would take more than `mostBytes` is
// refused. False with the whole message (also when a stop is requested
// meanwhile).
bool spoolInput(const std::string& path, int64_t frames, uint64_t mostBytes, std::string& copy, std::string& error);

// The same for the stream `fd` already open (standard input, or the FIFO
// `path`), for the machine to read it as a file; `fd` stays open.
bool spoolStream(int fd, const std::string& path, int64_t frames, uint64_t mostBytes, std::string& copy,
                 std::string& error);
