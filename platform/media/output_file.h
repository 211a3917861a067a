// Output files written whole or not at all: the one place that decides where
// the bytes of a recording, a --dump-frame or a screenshot go.
//
// A new name or an existing regular file is written under a temporary name
// beside it and renamed over it at the end, so a reader never sees half a
// file and a failed or interrupted write leaves nothing that looks complete.
// Only a name that is itself a pipe, a device or a socket (lstat: a symlink
// planted there is not followed) is written in place, opened without
// following links, as are our own descriptors (/dev/stdout, /dev/fd/N).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// Where the temporary name puts its ".partial-XXXXXX".
enum class TemporaryName {
    AfterName,       // "dir/a.png" -> "dir/a.png.partial-XXXXXX" (a *.png glob never sees it)
    BeforeExtension, // "dir/a.mp4" -> "dir/a.partial-XXXXXX.mp4" (the extension stays last)
};

struct OutputFile {
    std::string target;     // the name asked for
    std::string temporary;  // written instead and renamed at the end; empty when in place
    std::string folder;     // the private folder holding `temporary`, if any; removed at the end
    int fd = -1;            // open for writing, closed on exec; -1 once handed on or closed
    int temporarySlot = -1; // in the clean-up registry of platform/machine/stop.h
    int folderSlot = -1;
};

// What a name stands for as it is now.
enum class OutputTarget {
    File,    // missing, a regular file or a symlink: a temporary renamed over it
    InPlace, // a pipe, device or socket, or one of our descriptors: written as it is
    Folder,  // refused
};
OutputTarget examineOutput(const std::string& path);

// A file's identity, to tell whether two names reach the same file.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The input ("-": standard input) when it is a regular file; unknown otherwise.
FileIdentity identifyInput(const std::string& path);

// The checks made before any work, so a run never ends in a refusal it could
// have made at the start. False with the reason when the name reaches the
// input (links followed), when it exists and we may not write it, when it is
// someone else's in a sticky folder (the rename would fail) or when it is a
// terminal (our outputs are binary).
bool checkOutputName(const std::string& path, const FileIdentity& input, std::string& reason);

// Whether two names are, or once written will be, one file: the same file
// now (links followed), or the same name in the same folder.
bool sameOutputName(const std::string& a, const std::string& b);

// A temporary file beside `target`, with the mode a new file of open(2) would
// get under the umask. Reuses the strings' room, so a sequence of files need
// not allocate. False with the reason (nothing left behind).
bool createTemporary(const std::string& target, TemporaryName naming, OutputFile& out, std::string& reason);

// A folder only we can enter (0700) beside `target`, and in it the name
// (target's own) another program may create: nobody else can swap it for a
// link. Nothing is open; `fd` stays -1.
bool createPrivateTemporary(const std::string& target, OutputFile& out, std::string& reason);

// Opens `path` for writing as examineOutput says. False with the reason
// (a folder, a missing directory, no permission).
bool openOutput(const std::string& path, TemporaryName naming, OutputFile& out, std::string& reason);

// Opens a name that examineOutput calls InPlace.
bool openInPlace(const std::string& path, OutputFile& out, std::string& reason);

// Closes what is open and renames the temporary over the target. False with
// the reason; the temporary is then removed.
bool commitOutput(OutputFile& out, std::string& reason);

// Closes what is open and removes the temporary (and its private folder).
// Safe to call twice.
void discardOutput(OutputFile& out);

// A small file written whole: `bytes` under a temporary name beside `path`,
// then renamed over whatever is there (a pipe or device planted at the name
// is replaced, never written to). False with the reason; nothing is left
// behind and what was there stays.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& reason);

// Writes all of `size` bytes, through short writes and signals: 0, or the
// errno of the write that failed. It never blocks where a stop request
// cannot reach it: once a stop is requested (and shut-down is writing the
// last frame), a reader that takes nothing for STOP_GRACE_MS ends it with
// ETIMEDOUT.
int writeFully(int fd, const void* bytes, size_t size);
constexpr int STOP_GRACE_MS = 2000;

// A blocking pipe's writes ask the kernel to take only what fits (where it
// can); off, they measure the pipe's free room instead, as on kernels that
// cannot. On by default; tests try both ways.
void askKernelForWhatFits(bool ask);

// What a failed write's errno means for the user.
const char* writeErrorText(int code);

// A pipe written frame by frame gets a buffer of a whole frame or more.
void widenPipeBuffer(int fd);

// For a descriptor nobody else shares (our pipe to ffmpeg, a FIFO we
// opened): writes wait in writeFully's poll, never in the write.
void writeWithoutBlocking(int fd);
