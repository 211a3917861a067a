// Output files written whole or not at all: the one place that decides where
// the bytes of a recording, a --dump-frame or a screenshot go.
//
// A new name or an existing regular file is written under a temporary name
// beside it and renamed over it at the end, so a reader never sees half a
// file and a failed or interrupted write leaves nothing that looks complete.
// A name that already stands for a pipe, a device or a socket (/dev/stdout, a
// FIFO, /dev/full) is written in place: renaming over it would replace the
// device with a file.
#pragma once
#include <cstddef>
#include <string>

// Where the temporary name puts its ".partial-XXXXXX".
enum class TemporaryName {
    AfterName,       // "dir/a.png" -> "dir/a.png.partial-XXXXXX" (a *.png glob never sees it)
    BeforeExtension, // "dir/a.mp4" -> "dir/a.partial-XXXXXX.mp4" (the extension stays last)
};

struct OutputFile {
    std::string target;    // the name asked for
    std::string temporary; // written instead and renamed at the end; empty when in place
    int fd = -1;           // open for writing, closed on exec; -1 once handed on or closed
};

// What a name stands for as it is now.
enum class OutputTarget {
    File,    // missing, or a regular file: written under a temporary name
    InPlace, // a pipe, device or socket: written as it is
    Folder,  // refused
};
OutputTarget examineOutput(const std::string& path);

// A temporary file beside `target`, with the mode a new file of open(2) would
// get under the umask. False with the reason (nothing left behind).
bool createTemporary(const std::string& target, TemporaryName naming, OutputFile& out, std::string& reason);

// Opens `path` for writing as examineOutput says. False with the reason
// (a folder, a missing directory, no permission).
bool openOutput(const std::string& path, TemporaryName naming, OutputFile& out, std::string& reason);

// Closes what is open and renames the temporary over the target. False with
// the reason; the temporary is then removed.
bool commitOutput(OutputFile& out, std::string& reason);

// Closes what is open and removes the temporary. Safe to call twice.
void discardOutput(OutputFile& out);

// Writes all of `size` bytes, through short writes and signals: 0, or the
// errno of the write that failed.
int writeFully(int fd, const void* bytes, size_t size);

// A pipe written frame by frame gets a buffer of a whole frame or more.
void widenPipeBuffer(int fd);
