// A look at a WAV file's lists before libsndfile opens it.
#include "platform/media/wav_lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Steps of all the walks together before the file is given up on: a real
// file has a few lists of a few parts; one made of nothing but the word INFO
// would otherwise cost a walk from each of its words.
constexpr uint64_t MOST_STEPS = 1u << 18;

// The bytes of the file, wherever they come from: N bytes at OFFSET, or null
// when the file ends first. The bytes stay valid until the next call.
struct Source {
    virtual ~Source() = default;
    virtual const uint8_t* bytes(uint64_t offset, size_t n) = 0;
    uint64_t length = 0;
};

struct MemorySource : Source {
    const uint8_t* data;
    MemorySource(const uint8_t* b, size_t n) : data(b) { length = n; }
    const uint8_t* bytes(uint64_t offset, size_t n) override {
        if (offset > length || n > length - offset) return nullptr;
        return data + offset;
    }
};

// A file read a window at a time: one for the scan's large blocks, one of
// 4 KiB for a walk's small reads, so that a walk that jumps about costs a
// small read a jump and leaves the scan's block where it is.
struct FileSource : Source {
    struct Window {
        std::vector<uint8_t> bytes;
        uint64_t start = 0;
    };
    static constexpr size_t SMALL = 4096;
    int fd;
    Window large, small;
    FileSource(int f, uint64_t n) : fd(f) { length = n; }
    const uint8_t* bytes(uint64_t offset, size_t n) override {
        if (offset > length || n > length - offset) return nullptr;
        for (const Window* w : {&small, &large}) {
            if (offset >= w->start && offset + n <= w->start + w->bytes.size()) {
                return w->bytes.data() + (offset - w->start);
            }
        }
        Window& w = n <= SMALL ? small : large;
        w.bytes.resize(static_cast<size_t>(std::min<uint64_t>(std::max(n, SMALL), length - offset)));
        size_t done = 0;
        while (done < w.bytes.size()) {
            const ssize_t got =
                pread(fd, w.bytes.data() + done, w.bytes.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        w.bytes.resize(done);
        w.start = offset;
        return done >= n ? w.bytes.data() : nullptr;
    }
};

bool is(const uint8_t* p, const char* marker) { return std::memcmp(p, marker, 4) == 0; }

// The 32-bit length at AT in the file's byte order.
bool lengthAt(Source& file, uint64_t at, bool bigEndian, uint32_t& value) {
    const uint8_t* p = file.bytes(at, 4);
    if (p == nullptr) return false;
    value = bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                      : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return true;
}

enum class Walked { THROUGH, BACKWARDS, TOO_LONG };

// One list's walk as libsndfile takes it, position by position. Its counter
// of bytes read is 32 bits wide and wraps; the position is where the next
// read happens. Any read past the file's end ends the walk (libsndfile's
// reads there come back empty, and an empty marker ends it).
struct ListWalk {
    Source& file;
    bool bigEndian;
    uint64_t& steps;
    uint64_t at;
    uint32_t counted = 0;

    // A length in the file's byte order, read without being counted.
    bool length32(uint32_t& value) {
        if (!lengthAt(file, at, bigEndian, value)) return false;
        at += 4;
        return true;
    }
    // The four bytes of a marker, or null at the file's end.
    const uint8_t* marker() {
        const uint8_t* p = file.bytes(at, 4);
        if (p != nullptr) at += 4;
        return p;
    }

    // The exif block inside a list: its own walk over LENGTH bytes, which
    // returns how many it counted (four more than it read for each text
    // part, as libsndfile counts them). False when the file ended in it.
    bool exif(uint32_t length, uint32_t& exifCounted) {
        exifCounted = 0;
        while (exifCounted < length) {
            if (++steps > MOST_STEPS) return false;
            const uint8_t* m = marker();
            if (m == nullptr) return false;
            exifCounted += 4;
            uint32_t size = 0;
            if (is(m, "ever")) {
                if (file.bytes(at, 8) == nullptr) return false;
                at += 8;
                exifCounted += 8;
            } else if (is(m, "olym")) {
                if (!length32(size)) return false;
                exifCounted += 4;
                if (size > length || exifCounted + size > length) continue;
                size += size & 1;
                at += size;
                exifCounted += size;
            } else if (is(m, "emnt") || is(m, "emdl") || is(m, "ecor") || is(m, "etim") || is(m, "erel") ||
                       is(m, "eucm")) {
                const bool model = is(m, "emdl");
                if (!length32(size)) return false;
                exifCounted += 8;
                size += size & 1;
                if (size >= 4096) return true;
                const uint8_t* text = file.bytes(at, size);
                if (text == nullptr) return false;
                // A model name that fills its part has its end sunk past it.
                const bool unterminated = std::memchr(text, 0, size) == nullptr;
                at += size;
                exifCounted += size;
                if (model && unterminated) {
                    at += 2;
                    exifCounted += 2;
                }
                if (size > length) return true;
            }
        }
        return true;
    }

    // The walk over LENGTH bytes, as libsndfile bounds the list (see
    // listLength below).
    Walked walk(uint32_t length) {
        while (counted < length) {
            if (++steps > MOST_STEPS) return Walked::TOO_LONG;
            const uint8_t* m = marker();
            if (m == nullptr) return Walked::THROUGH;
            counted += 4;
            if (is(m, "adtl") || is(m, "INFO")) continue; // markers without a length
            if (is(m, "exif")) {
                if (length > counted) {
                    uint32_t exifCounted = 0;
                    const bool going = exif(length - counted, exifCounted);
                    counted += exifCounted;
                    if (steps > MOST_STEPS) return Walked::TOO_LONG;
                    if (!going) return Walked::THROUGH;
                }
                continue;
            }
            if (is(m, "data") || is(m, "\0\0\0\0")) return Walked::THROUGH; // ends the list
            uint32_t size = 0;
            if (!length32(size)) return Walked::THROUGH;
            counted += 4;
            const bool text = is(m, "ISFT") || is(m, "ICOP") || is(m, "IARL") || is(m, "IART") || is(m, "ICMT") ||
                              is(m, "ICRD") || is(m, "IENG") || is(m, "IGNR") || is(m, "INAM") || is(m, "IPRD") ||
                              is(m, "ISBJ") || is(m, "ISRC") || is(m, "IAUT") || is(m, "ITRK");
            const bool label = is(m, "labl");
            if (text || label) {
                if (label) { // its length counts the cue's number that comes first
                    uint32_t cue = 0;
                    if (!length32(cue)) return Walked::THROUGH;
                    counted += 4;
                    size -= 4;
                }
                size += size & 1;
                if ((label && size < 1) || size >= 2048 || counted + size > length) return Walked::THROUGH;
                if (file.bytes(at, size) == nullptr) return Walked::THROUGH;
                at += size;
                counted += size;
                continue;
            }
            if (is(m, "DISP") || is(m, "ltxt") || is(m, "note")) return Walked::THROUGH;
            // Any other part is stepped over by its length, which the 32-bit
            // sum lets through when it wraps; a step of 2 GiB or more goes
            // backwards.
            size += size & 1;
            if (static_cast<uint32_t>(counted + size) > length) return Walked::THROUGH;
            if (size >= 0x80000000u) return Walked::BACKWARDS;
            at += size;
            counted += size;
        }
        return Walked::THROUGH;
    }
};

// Whether a RIFF, RIFX or RF64 WAVE header starts at OFFSET.
bool waveHeader(Source& file, uint64_t offset, bool& bigEndian) {
    const uint8_t* h = file.bytes(offset, 12);
    if (h == nullptr || !is(h + 8, "WAVE")) return false;
    bigEndian = is(h, "RIFX");
    return bigEndian || is(h, "RIFF") || is(h, "RF64");
}

// Where the RIFF header starts, past any ID3 tags in front of it, as
// libsndfile skips them; or false for a file that is no WAV. libsndfile
// has read 12 bytes when it finds a tag, so after a tag shorter than that
// it reads on from byte 12; the header is looked for in both places.
bool waveStart(Source& file, uint64_t& start, uint64_t& tags, bool& bigEndian) {
    uint64_t readFrom = 0; // where libsndfile reads on from
    tags = 0;              // the tags' own lengths, added up
    for (;;) {
        if (waveHeader(file, readFrom, bigEndian)) {
            start = readFrom;
            return true;
        }
        if (readFrom != tags && waveHeader(file, tags, bigEndian)) {
            start = tags;
            return true;
        }
        const uint8_t* h = file.bytes(readFrom, 10);
        if (h == nullptr || !(h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4)) return false;
        const uint64_t tag = ((uint64_t{h[6]} & 0x7f) << 21 | (uint64_t{h[7]} & 0x7f) << 14 |
                              (uint64_t{h[8]} & 0x7f) << 7 | (uint64_t{h[9]} & 0x7f)) +
                             10;
        readFrom += std::max<uint64_t>(tag, 12);
        tags += tag;
    }
}

// A file up to this size is looked at in every place (about 1.5 ms a MiB);
// a larger one in every place but its sound data, which libsndfile steps
// over, so that opening a long recording costs no more than its header.
constexpr uint64_t LOOKED_AT_WHOLE = 1u << 20;

// Where the sound data of the first data chunk lies, by the chunks' own
// lengths, or false when no data chunk is found.
bool soundData(Source& file, uint64_t start, bool bigEndian, uint64_t& begin, uint64_t& end) {
    uint64_t steps = 0;
    ListWalk reader{file, bigEndian, steps, start + 12};
    while (reader.at + 8 <= file.length) {
        const uint8_t* m = reader.marker();
        uint32_t size = 0;
        if (m == nullptr || !reader.length32(size)) return false;
        if (is(m, "data")) {
            begin = reader.at;
            end = begin + std::min<uint64_t>(size, file.length - begin);
            return true;
        }
        reader.at += uint64_t{size} + (size & 1);
    }
    return false;
}

// What libsndfile knows of the file when it walks a list.
struct Container {
    bool bigEndian = false;
    uint64_t tags = 0;       // the length of the ID3 tags in front, its offset for the rest
    uint64_t riffLength = 0; // what the RIFF header says it holds, with its own 8 bytes
    bool byName = false;     // opened by name (places counted from the tags' end), not through memory
};

// The length libsndfile walks a list of DECLARED bytes at AT over. It ends
// the list at the file's end: the file's length, or behind ID3 tags the
// RIFF header's length (when that is shorter), which it compares with the
// list's place counted from the file's start (through memory) or from the
// tags' end (a file by name). A list said to run past an end that lies
// before it is bounded by that negative length taken as 32 bits: all but
// unbounded.
uint32_t listLength(uint32_t declared, uint64_t at, uint64_t fileLength, const Container& c) {
    const uint64_t end = c.tags > 0 && fileLength > c.riffLength ? c.riffLength : fileLength;
    const uint64_t place = c.byName ? at - std::min(at, c.tags) : at;
    return place + declared > end ? static_cast<uint32_t>(end - place) : declared; // wraps as libsndfile's does
}

struct Scan {
    Source& file;
    Container container;
    uint64_t steps = 0;
    std::vector<uint64_t> found;

    // Walks the list at every place in [FROM, TO) that says LIST or INFO;
    // false, with WHY, at the first that would be refused.
    bool lists(uint64_t from, uint64_t to, std::string& why) {
        constexpr uint64_t BLOCK = 1u << 20;
        for (uint64_t block = from; block < to && block + 8 <= file.length; block += BLOCK) {
            // The block and the 7 bytes after it, so a marker and its length
            // that straddle the block's end are found.
            const uint64_t places = std::min(BLOCK, to - block);
            const uint64_t span = std::min<uint64_t>(places + 7, file.length - block);
            const uint8_t* p = file.bytes(block, static_cast<size_t>(span));
            if (p == nullptr) return true;
            found.clear();
            for (const char* name : {"LIST", "INFO"}) {
                for (const uint8_t* q = p; q + 8 <= p + span && q < p + places;) {
                    const void* hit = memmem(q, static_cast<size_t>(p + span - q), name, 4);
                    if (hit == nullptr) break;
                    q = static_cast<const uint8_t*>(hit);
                    if (q + 8 <= p + span && q < p + places) found.push_back(block + static_cast<uint64_t>(q - p));
                    ++q;
                }
            }
            for (uint64_t offset : found) {
                if (!list(offset, why)) return false;
            }
        }
        return true;
    }

    bool list(uint64_t offset, std::string& why) {
        uint32_t declared = 0;
        // A list of eight bytes or fewer is skipped without a walk (it
        // still counts a step, so a file of nothing but lists ends in time).
        if (++steps > MOST_STEPS) return wentThrough(Walked::TOO_LONG, why);
        if (!lengthAt(file, offset + 4, container.bigEndian, declared) || declared <= 8) return true;
        ListWalk walk{file, container.bigEndian, steps, offset + 8};
        return wentThrough(walk.walk(listLength(declared, offset + 8, file.length, container)), why);
    }

    // True for a walk that went through; otherwise false with its reason.
    static bool wentThrough(Walked walked, std::string& why) {
        switch (walked) {
        case Walked::THROUGH: return true;
        case Walked::BACKWARDS: why = "its LIST chunk is damaged (a part of it runs past the list's end)"; break;
        case Walked::TOO_LONG: why = "its header holds more lists than can be looked at"; break;
        }
        return false;
    }
};

bool listsAreWhole(Source& file, bool byName, std::string& why) {
    uint64_t start = 0;
    Container container;
    container.byName = byName;
    if (!waveStart(file, start, container.tags, container.bigEndian)) return true;
    uint32_t riffLength = 0;
    if (lengthAt(file, start + 4, container.bigEndian, riffLength)) container.riffLength = uint64_t{riffLength} + 8;
    Scan scan{file, container, 0, {}};
    uint64_t begin = 0;
    uint64_t end = 0;
    if (file.length > LOOKED_AT_WHOLE && soundData(file, start, container.bigEndian, begin, end)) {
        return scan.lists(start + 12, begin, why) && scan.lists(end, file.length, why);
    }
    return scan.lists(start + 12, file.length, why);
}

} // namespace

bool wavListsAreWhole(const uint8_t* bytes, size_t size, std::string& why) {
    MemorySource source(bytes, size);
    return listsAreWhole(source, false, why);
}

bool wavFileListsAreWhole(int fd, std::string& why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return true;
    FileSource source(fd, static_cast<uint64_t>(st.st_size));
    return listsAreWhole(source, true, why);
}
