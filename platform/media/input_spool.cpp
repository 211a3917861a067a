// The input read once into a private temporary copy.
#include "platform/media/input_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/machine/stop.h"
#include "platform/media/audio_file.h"
#include "platform/media/output_file.h"
#include "platform/media/stream_kind.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr size_t CHUNK_BYTES = 1 << 16;
constexpr uint64_t GIB = 1ull << 30;
// Past the time the recording ends, the copy keeps this much more sound.
constexpr uint64_t SPARE_SECONDS = 2;
// A sample of a format that is no WAV takes at most this much (32-bit PCM).
constexpr uint64_t MOST_BYTES_PER_SAMPLE = 4;

// The seconds of sound the copy keeps for `frames` (at 60 a second).
uint64_t recordedSeconds(int64_t frames) { return static_cast<uint64_t>(frames) / 60 + 1 + SPARE_SECONDS; }

// start + perSecond * seconds, or the most there is where that would wrap
// (--frames may be as large as a 64-bit count).
uint64_t boundAfter(uint64_t start, uint64_t perSecond, uint64_t seconds) {
    if (perSecond != 0 && seconds > (UINT64_MAX - start) / perSecond) return UINT64_MAX;
    return start + perSecond * seconds;
}

struct Spool {
    std::string original; // the name the input was given by
    std::string folder;
    std::string file;
    int folderSlot = -1;
    int fileSlot = -1;
};

uint32_t little32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putLittle32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Where a WAV stream's sound data starts and how many bytes a second of it
// takes, from its first bytes; false while they do not say (yet), or when
// the stream is no plain WAV.
bool wavLayout(const unsigned char* head, size_t size, uint64_t& dataStart, uint64_t& bytesPerSecond) {
    if (size < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    bytesPerSecond = 0;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t length = little32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            dataStart = at + 8;
            return bytesPerSecond > 0;
        }
        if (std::memcmp(head + at, "fmt ", 4) == 0 && length >= 12 && at + 20 <= size) {
            bytesPerSecond = little32(head + at + 16);
        }
        at += 8 + static_cast<uint64_t>(length) + (length & 1);
    }
    return false;
}

Spool spool;
bool exitHandlerInstalled = false;

// The file goes first because rmdir takes only an empty folder, and the slots are given up only
// after both removals. The reset at the end makes a repeated call harmless.
void removeSpool() {
    if (!spool.file.empty()) unlink(spool.file.c_str());
    if (!spool.folder.empty()) rmdir(spool.folder.c_str());
    if (spool.fileSlot >= 0) forgetTemporary(spool.fileSlot);
    if (spool.folderSlot >= 0) forgetTemporary(spool.folderSlot);
    spool = Spool{};
}

std::string noRoom(int error) { return std::string("no room for its copy: ") + std::strerror(error); }

// The folder only we can enter, in `tmpFolder`, and the copy's name in it:
// both removed at exit and by a signal.
bool makeSpoolFolder(const std::string& tmpFolder, std::string& reason) {
    std::string folder = tmpFolder + "/kaleidoscope-input-XXXXXX";
    {
        const SignalsHeld held;
        if (mkdtemp(&folder[0]) == nullptr) {
            reason = noRoom(errno);
            return false;
        }
        spool.folder = folder;
        spool.file = folder + "/input";
        // The file before its folder: a signal removes them in that order.
        spool.fileSlot = registerTemporary(spool.file.c_str());
        spool.folderSlot = registerTemporary(spool.folder.c_str());
    }
    if (!exitHandlerInstalled) {
        std::atexit(removeSpool);
        exitHandlerInstalled = true;
    }
    return true;
}

// A copy under way: how far it has gone and how far it is to go.
struct Copy {
    int64_t frames;  // at 60 a second; -1 for the whole input
    uint64_t wanted; // the bytes it stops at
    uint64_t copied = 0;
    unsigned char* head; // the stream's first bytes, CHUNK_BYTES at the most
    size_t headSize = 0;
    uint64_t dataStart = 0;
    bool headTold = false;    // its kind is known, or its head was all looked at
    bool partKnown = false;   // its kind says how much of it a part of the frames takes
    bool layoutKnown = false; // a WAV's, and the frames: where its data starts, how far it goes
    bool bounded = false;     // by what it found
    bool whole = false;       // the stream ended within the bound
};

// The stream's first bytes: a WAV says how much of it the frames take,
// another kind libsndfile knows that no stream of it takes more than its
// samples would as PCM, a little more. A head of CHUNK_BYTES of no kind of
// sound file known is refused, before the copy goes further.
bool learnHead(Copy& copy, const char* bytes, size_t n, std::string& reason) {
    if (copy.headTold) return true;
    const size_t take = std::min(CHUNK_BYTES - copy.headSize, n);
    std::memcpy(copy.head + copy.headSize, bytes, take);
    copy.headSize += take;
    uint64_t dataStart = 0;
    uint64_t bytesPerSecond = 0;
    if (wavLayout(copy.head, copy.headSize, dataStart, bytesPerSecond)) {
        copy.headTold = copy.partKnown = true;
        if (copy.frames <= 0) return true;
        copy.layoutKnown = true;
        copy.dataStart = dataStart;
        copy.wanted = std::min(copy.wanted, boundAfter(dataStart, bytesPerSecond, recordedSeconds(copy.frames)));
        return true;
    }
    if (copy.headSize < CHUNK_BYTES) return true;
    copy.headTold = true;
    uint32_t rate = 0;
    int channels = 0;
    if (probeSoundHeader(spool.file, rate, channels)) {
        copy.partKnown = true;
        if (copy.frames <= 0) return true;
        bytesPerSecond = static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * MOST_BYTES_PER_SAMPLE * 9 / 8;
        const uint64_t bound = boundAfter(copy.copied, bytesPerSecond, recordedSeconds(copy.frames));
        copy.bounded = bound < copy.wanted;
        copy.wanted = std::min(copy.wanted, bound);
        return true;
    }
    if (streamKindNamed(copy.head, copy.headSize)) return true;
    reason = "its first " + std::to_string(CHUNK_BYTES >> 10) +
             " KiB are of no sound format known (WAV, FLAC, Ogg, MP3, M4A, ...); if ffmpeg reads it, save it to a "
             "file and give that name to --input";
    return false;
}

// Copies `in` to `out` until the stream ends or the copy has what it wants.
bool copyStream(int in, int out, Copy& copy, std::string& reason) {
    static char buffer[CHUNK_BYTES];
    while (copy.copied < copy.wanted) {
        // A stop request ends the wait for a pipe that sends nothing.
        if (waitForFd(in, false, -1) <= 0) {
            reason = "stopped while reading it";
            return false;
        }
        const size_t room = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, copy.wanted - copy.copied));
        const ssize_t n = read(in, buffer, room);
        if (n == 0) {
            copy.whole = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            reason = std::strerror(errno);
            return false;
        }
        if (const int failed = writeFully(out, buffer, static_cast<size_t>(n))) {
            reason = noRoom(failed);
            return false;
        }
        copy.copied += static_cast<uint64_t>(n);
        if (!learnHead(copy, buffer, static_cast<size_t>(n), reason)) return false;
    }
    return true;
}

// The copy ends where the recording's sound does: its WAV header says so,
// rather than promise more than the copy holds.
bool rewriteWavHeader(int out, const Copy& copy, std::string& reason) {
    const uint64_t wanted = copy.wanted;
    if (wanted <= 8 || wanted - 8 > UINT32_MAX) return true;
    unsigned char size[4];
    putLittle32(size, static_cast<uint32_t>(wanted - 8));
    uint32_t declared = 0;
    if (copy.dataStart <= copy.headSize) declared = little32(copy.head + copy.dataStart - 4);
    const bool riffWritten = pwrite(out, size, 4, 4) == 4;
    bool dataWritten = true;
    if (declared > wanted - copy.dataStart) {
        putLittle32(size, static_cast<uint32_t>(wanted - copy.dataStart));
        dataWritten = pwrite(out, size, 4, static_cast<off_t>(copy.dataStart - 4)) == 4;
    }
    if (riffWritten && dataWritten) return true;
    reason = noRoom(errno);
    return false;
}

std::string sizeText(uint64_t bytes) {
    if (bytes >= GIB && bytes % GIB == 0) return std::to_string(bytes / GIB) + " GiB";
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// What to do about an input too long for its copy, by what the copy is for
// and what the options and the input's kind allow.
std::string adviceFor(const Copy& copy, bool recording) {
    const std::string why = recording ? "a recording with sound keeps one" : "a stream of its kind is read from a copy";
    if (!copy.partKnown) return why + ", and its kind does not say how much of it a part takes; give it as a file";
    if (copy.frames > 0) return why + "; give fewer frames, or give it as a file";
    return why + (recording ? "; give --frames or --to to record a part of it"
                            : "; give --frames to read a part of it, or give it as a file");
}

// A copy that stopped at its bound: cut to it, and refused when the bound
// was only the limit.
bool finishCopy(int out, Copy& copy, uint64_t mostBytes, const std::string& tmpFolder, bool recording,
                std::string& reason) {
    // The read that told the size may have taken more.
    if (copy.copied > copy.wanted) {
        if (ftruncate(out, static_cast<off_t>(copy.wanted)) != 0) {
            reason = noRoom(errno);
            return false;
        }
        copy.copied = copy.wanted;
    }
    if (copy.whole || copy.copied < copy.wanted || copy.bounded) return true;
    if (copy.layoutKnown) return rewriteWavHeader(out, copy, reason);
    reason = "it is longer than the " + sizeText(mostBytes) + " its copy in " + shownName(tmpFolder) + " may take (" +
             adviceFor(copy, recording) + ")";
    return false;
}

std::string shownStream(const std::string& path) {
    return path == "-" ? std::string("standard input") : shownName(path);
}

// The stream `in` (the input `path`) copied into a new folder of ours.
bool spoolFrom(int in, const std::string& path, int64_t frames, uint64_t mostBytes, bool recording, std::string& copy,
               std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "cannot read input " + shownStream(path) + ": " + reason;
        removeSpool();
        return false;
    };
    removeSpool();
    spool.original = path;
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpFolder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string reason;
    if (!makeSpoolFolder(tmpFolder, reason)) return fail(reason);
    const int out = open(spool.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return fail(noRoom(errno));
    static unsigned char head[CHUNK_BYTES];
    Copy state{frames, mostBytes, 0, head};
    bool ok = copyStream(in, out, state, reason) && finishCopy(out, state, mostBytes, tmpFolder, recording, reason);
    if (close(out) != 0 && ok) {
        ok = false;
        reason = noRoom(errno);
    }
    if (!ok) return fail(reason);
    copy = spool.file;
    return true;
}

} // namespace

const std::string& spooledFrom(const std::string& path) {
    return !spool.file.empty() && path == spool.file ? spool.original : path;
}

bool inputIsStream(const std::string& path) {
    if (path == "-") return true;
    struct stat info;
    // Links are followed, so a link to a FIFO counts as a stream; a name that stat cannot reach
    // does not.
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool spoolInput(const std::string& path, int64_t frames, uint64_t mostBytes, std::string& copy, std::string& error) {
    const int in = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        removeSpool();
        error = "cannot read input " + shownStream(path) + ": " + std::strerror(errno);
        return false;
    }
    const bool copied = spoolFrom(in, path, frames, mostBytes, true, copy, error);
    if (in != STDIN_FILENO) close(in);
    return copied;
}

bool spoolStream(int fd, const std::string& path, int64_t frames, uint64_t mostBytes, std::string& copy,
                 std::string& error) {
    return spoolFrom(fd, path, frames, mostBytes, false, copy, error);
}
