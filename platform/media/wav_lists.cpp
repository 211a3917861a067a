// A look at a WAV file's LIST chunks before libsndfile opens it.
#include "platform/media/wav_lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// A list larger than this is not read in to be looked at (no file of ours
// carries one; a damaged one still cannot stall for long in a walk that
// large, as each step moves at least four bytes forward).
constexpr uint64_t LARGEST_LIST_LOOKED_AT = 16u << 20;

// The bytes of the file, wherever they come from.
struct Source {
    virtual ~Source() = default;
    virtual bool read(uint64_t offset, uint8_t* out, size_t n) const = 0;
    uint64_t length = 0;
};

struct MemorySource : Source {
    const uint8_t* bytes;
    MemorySource(const uint8_t* b, size_t n) : bytes(b) { length = n; }
    bool read(uint64_t offset, uint8_t* out, size_t n) const override {
        if (offset > length || n > length - offset) return false;
        if (n > 0) std::memcpy(out, bytes + offset, n); // OUT may be null when N is 0
        return true;
    }
};

struct FileSource : Source {
    int fd;
    FileSource(int f, uint64_t n) : fd(f) { length = n; }
    bool read(uint64_t offset, uint8_t* out, size_t n) const override {
        size_t done = 0;
        while (done < n) {
            const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
};

uint32_t word(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                     : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// Walks one list's parts as libsndfile does: the markers INFO and adtl stand
// alone, every other marker is followed by its length and that many bytes.
// INFILE bytes of the list are there; the list says it has DECLARED. A part
// longer than what is left of the declared list is damage; a list that the
// file's end cuts short is only cut.
bool listIsWhole(const uint8_t* list, uint64_t inFile, uint64_t declared, bool bigEndian) {
    uint64_t at = 0;
    while (at + 8 <= inFile) {
        const bool alone = std::memcmp(list + at, "INFO", 4) == 0 || std::memcmp(list + at, "adtl", 4) == 0;
        at += 4;
        if (alone) continue;
        const uint64_t length = word(list + at, bigEndian);
        at += 4;
        if (length > declared - at) return false;
        at += length;
    }
    return true;
}

bool listsAreWhole(const Source& source, std::string& why) {
    uint8_t head[12];
    if (!source.read(0, head, sizeof head)) return true;
    const bool little = std::memcmp(head, "RIFF", 4) == 0;
    const bool big = std::memcmp(head, "RIFX", 4) == 0;
    if ((!little && !big) || std::memcmp(head + 8, "WAVE", 4) != 0) return true;
    uint64_t at = 12;
    std::vector<uint8_t> list;
    while (at + 8 <= source.length) {
        uint8_t chunk[8];
        if (!source.read(at, chunk, sizeof chunk)) return true;
        const uint64_t length = word(chunk + 4, big);
        at += 8;
        if (std::memcmp(chunk, "LIST", 4) == 0) {
            // libsndfile reads no further than the file's end.
            const uint64_t inFile = length < source.length - at ? length : source.length - at;
            if (inFile <= LARGEST_LIST_LOOKED_AT) {
                list.resize(static_cast<size_t>(inFile));
                if (!source.read(at, list.data(), list.size())) return true;
                if (!listIsWhole(list.data(), inFile, length, big)) {
                    why = "its LIST chunk is damaged (a part of it runs past the list's end)";
                    return false;
                }
            }
        }
        at += length + (length & 1);
    }
    return true;
}

} // namespace

bool wavListsAreWhole(const uint8_t* bytes, size_t size, std::string& why) {
    return listsAreWhole(MemorySource(bytes, size), why);
}

bool wavFileListsAreWhole(int fd, std::string& why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return true;
    return listsAreWhole(FileSource(fd, static_cast<uint64_t>(st.st_size)), why);
}
