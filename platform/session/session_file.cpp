// Session files: the header, the checksummed zlib blocks and their records.
#include "platform/session/session_file.h"

#include <zlib.h>

#include "platform/session/sound_track.h"
#include "platform/session/varint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/stop.h"

namespace {

// Writes a session as a checksummed header followed by compressed blocks of records, and reads it
// back with every size and order checked. The writer gathers samples, sound packets and other
// events in three buffers, and writeBlock joins them into one block when enough has gathered or at
// finish. The reader verifies a block's checksum, inflates it and passes its records to
// takeRecords, with ReadState carrying running values from block to block; sound is decoded once,
// after the last block. A file that stops early still yields its whole blocks, while a damaged one
// is refused. Both halves must change together, since each limit and order the reader checks is
// one the writer has to keep.
constexpr uint8_t MAGIC[8] = {'K', 'S', 'E', 'S', 'S', '\r', '\n', 0x1A};
// Eight bytes of magic, two of version, two of zero, then the checksum of those twelve.
constexpr size_t HEADER_BYTES = 16;
// The packed size, the inflated size and a checksum, four bytes each, low byte first.
constexpr size_t BLOCK_HEADER_BYTES = 12;
// A block never holds more than this once inflated (the writer's blocks hold about a second).
constexpr uint32_t MOST_BLOCK_BYTES = 16u << 20;
// The writer sends a block out once this much has gathered.
constexpr size_t BLOCK_GATHER_BYTES = 1u << 20;
// putText cuts to this many bytes and RecordReader::text refuses more, so lowering it would make
// existing files with longer texts unreadable.
constexpr size_t MOST_TEXT_BYTES = 4096;

// These numbers are stored in the files and must keep their meaning. takeRecords refuses a type it
// does not know, so a new one needs a higher SESSION_FORMAT_VERSION if older readers are to report
// a newer format instead of damage.
enum RecordType : uint8_t {
    RECORD_INFO = 1,
    RECORD_SAMPLES = 2,
    RECORD_KEY = 3,
    RECORD_STOP = 4,
    RECORD_FRAME = 5,
    RECORD_SHOT = 6,
    RECORD_MAP = 7,
    RECORD_SOUND = 8,
    RECORD_END = 9,
};

void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// The caller must have checked that four bytes are there. Each byte is widened to unsigned before
// its shift, since a byte of 128 or more moved up by 24 would not fit a signed int.
uint32_t getU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void putText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t n = text.size() < MOST_TEXT_BYTES ? text.size() : MOST_TEXT_BYTES;
    putVarint(out, n);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// CRC-32 (zlib's: the polynomial of PNG and gzip), going on from `crc`.
uint32_t crcOf(const uint8_t* data, size_t n, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

std::vector<uint8_t> headerBytes(uint16_t version) {
    std::vector<uint8_t> header(MAGIC, MAGIC + sizeof MAGIC);
    putU16(header, version);
    putU16(header, 0);
    // The checksum is taken while the vector holds the first twelve bytes, before its own four are
    // appended, matching the range readSessionBytes checks.
    putU32(header, crcOf(header.data(), header.size()));
    return header;
}

// Reads one block's records, in bounds or not at all.
class RecordReader {
public:
    // Keeps pointers into the caller's block without owning it, so what bytes() hands out is good
    // only until that buffer is refilled. A failed read may already have moved past part of a
    // record; the caller has to give up on the block, not try again.
    RecordReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool atEnd() const { return p_ == end_; }
    bool byte(uint8_t& v) {
        if (p_ == end_) return false;
        v = *p_++;
        return true;
    }
    // Seven bits a byte, lowest first, with the top bit set while more follow: 0xAC 0x02 is 44 +
    // (2 << 7) = 300.
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b = 0;
            if (!byte(b)) return false;
            // Nine bytes give 63 bits, so the tenth may add only the last one; anything above 1
            // would overflow 64 bits or ask for an eleventh byte.
            if (shift == 63 && b > 1) return false;
            v |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool bytes(size_t n, const uint8_t*& at) {
        // Compares with what is left instead of computing p_ + n, which a huge length from the
        // file could carry past the end of memory.
        if (static_cast<size_t>(end_ - p_) < n) return false;
        at = p_;
        p_ += n;
        return true;
    }
    bool text(std::string& out) {
        uint64_t n = 0;
        const uint8_t* at = nullptr;
        if (!varint(n) || n > MOST_TEXT_BYTES || !bytes(static_cast<size_t>(n), at)) return false;
        out.assign(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// What has to outlive a block: order and sample differences run on across block borders, and the
// sound's packets are collected here undecoded until the whole file has been read.
struct ReadState {
    uint64_t lastPlace = 0;
    bool anyFrame = false;
    uint64_t lastFrame = 0;
    uint8_t lastSample = 0;
    uint32_t preSkip = 0;
    uint64_t soundSamples = 0;
    uint64_t soundPacketCount = 0;
    std::vector<uint8_t> soundPackets;
    bool ended = false;
    std::string why; // a refusal that says more than "not records in order"
};

// A sound record: its samples (S) are no more than its packets hold, with
// room for those the writer took that wait for the next packet.
bool takeSound(RecordReader& in, ReadState& st) {
    uint64_t samples = 0;
    uint64_t length = 0;
    uint64_t packets = 0;
    const uint8_t* at = nullptr;
    if (!in.varint(samples) || !in.varint(length) || !in.bytes(static_cast<size_t>(length), at)) return false;
    if (!countSoundPackets(at, static_cast<size_t>(length), packets)) {
        st.why = "a sound record holds an empty packet or one cut short";
        return false;
    }
    // Tested at the highest rate whatever the file's own is; readSessionBytes puts the totals
    // through soundTrackFits with the actual rate once every block is in.
    if (samples > soundTrackRoom(SOUND_TRACK_HIGHEST_RATE, packets)) {
        st.why = "a sound record claims " + std::to_string(samples) + " samples, more than its " +
                 std::to_string(packets) + " packets hold";
        return false;
    }
    st.soundSamples += samples;
    st.soundPacketCount += packets;
    st.soundPackets.insert(st.soundPackets.end(), at, at + length);
    return true;
}

// One block's records into the session; false when they do not parse or
// break the order a session keeps (places never go back, frames go forward).
bool takeRecords(const uint8_t* data, size_t size, Session& s, ReadState& st) {
    RecordReader in(data, size);
    while (!in.atEnd()) {
        // Guards the rest of the block holding the end record; bytes in later blocks are caught by
        // readSessionBytes.
        if (st.ended) return false; // nothing follows the end
        uint8_t type = 0;
        in.byte(type);
        uint64_t a = 0;
        uint64_t b = 0;
        uint64_t c = 0;
        const uint8_t* at = nullptr;
        switch (type) {
        case RECORD_INFO:
            if (!in.varint(a) || !in.varint(b) || a > 1000000 || b > 1000000) return false;
            s.soundRateHz = static_cast<uint32_t>(a);
            st.preSkip = static_cast<uint32_t>(b);
            break;
        case RECORD_SAMPLES:
            // The bytes are known to be present before the loop starts, so a false count cannot
            // make the sample list grow.
            if (!in.varint(a) || !in.bytes(static_cast<size_t>(a), at)) return false;
            for (uint64_t i = 0; i < a; ++i) {
                // Undoes addSample's difference modulo 256: after 250, a stored 10 gives 260,
                // which is kept as 4. One lost sample would shift every later one.
                st.lastSample = static_cast<uint8_t>(st.lastSample + at[i]);
                s.samples.push_back(st.lastSample);
            }
            break;
        case RECORD_KEY:
        case RECORD_STOP: {
            // A stop record has no byte of its own, so its entry keeps this value and is told from
            // a real key by the flag.
            uint8_t key = 0x1B;
            // Keys, stops and frames share one running place. Equal places are accepted, as
            // several events may fall on the same sample; a lower one is refused.
            if (!in.varint(a) || a < st.lastPlace || (type == RECORD_KEY && !in.byte(key))) return false;
            st.lastPlace = a;
            s.keys.push_back({a, key, type == RECORD_STOP});
            break;
        }
        case RECORD_FRAME:
            if (!in.varint(a) || !in.varint(b) || !in.varint(c) || a < st.lastPlace) return false;
            // Unlike places, frame numbers must rise strictly. `anyFrame` lets the first frame be
            // number 0, which a comparison with the initial lastFrame would refuse.
            if (st.anyFrame && b <= st.lastFrame) return false;
            st.lastPlace = a;
            st.anyFrame = true;
            st.lastFrame = b;
            s.frames.push_back({a, b, c});
            break;
        case RECORD_SHOT: {
            SessionShot shot;
            if (!in.varint(shot.frame) || !in.text(shot.path)) return false;
            s.shots.push_back(shot);
            break;
        }
        case RECORD_MAP: {
            SessionMap map;
            if (!in.text(map.name) || !in.varint(a) || a > SESSION_MOST_MAP_BYTES ||
                !in.bytes(static_cast<size_t>(a), at)) {
                return false;
            }
            map.bytes.assign(at, at + a);
            s.maps.push_back(map);
            break;
        }
        case RECORD_SOUND:
            if (!takeSound(in, st)) return false;
            break;
        case RECORD_END: st.ended = true; break;
        default: return false;
        }
    }
    return true;
}

// `raw` comes in already sized to what the block's header promises. zlib writes no further than
// that, and a block that inflates to less is refused as well.
bool inflateBlock(const uint8_t* packed, size_t packedSize, std::vector<uint8_t>& raw) {
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed, static_cast<uLong>(packedSize)) != Z_OK) return false;
    return rawSize == raw.size();
}

} // namespace

// Read covers files cut short too: the session then holds what the whole blocks gave and
// `complete` stays false. After Refused, `session` may be partly filled and should not be used.
SessionReadOutcome readSessionBytes(const std::vector<uint8_t>& bytes, Session& session, std::string& error) {
    session = Session{};
    if (bytes.size() < HEADER_BYTES || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        error = "not a session file";
        return SessionReadOutcome::Refused;
    }
    // The checksum is tested before the version is looked at, so a damaged version field is
    // reported as damage and not as a file from a newer program.
    if (crcOf(bytes.data(), 12) != getU32(bytes.data() + 12)) {
        error = "damaged: its header's checksum does not match";
        return SessionReadOutcome::Refused;
    }
    const uint16_t version = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
    if (version > SESSION_FORMAT_VERSION) {
        error = "written by a newer version of the program (session format " + std::to_string(version) +
                "; this one reads format " + std::to_string(SESSION_FORMAT_VERSION) + ")";
        return SessionReadOutcome::Refused;
    }
    if (version == 0) {
        error = "damaged: session format 0";
        return SessionReadOutcome::Refused;
    }
    ReadState state;
    size_t at = HEADER_BYTES;
    std::vector<uint8_t> raw;
    while (at < bytes.size() && !state.ended) {
        const std::string where = "block " + std::to_string(session.blocks + 1) + " at byte " + std::to_string(at);
        // Running out of bytes ends the loop without an error, here and at the packed data below:
        // a recording that was interrupted keeps the blocks before the break.
        if (bytes.size() - at < BLOCK_HEADER_BYTES) break; // cut short in a block's header
        const uint32_t packedSize = getU32(bytes.data() + at);
        const uint32_t rawSize = getU32(bytes.data() + at + 4);
        // The sizes must be judged before the checksum, because packedSize says how far the
        // checksum reaches. This also caps the buffer for inflating at 16 MiB. compressBound is
        // the writer's own upper limit, so a larger packed size cannot come from it.
        if (rawSize == 0 || rawSize > MOST_BLOCK_BYTES || packedSize == 0 ||
            packedSize > compressBound(static_cast<uLong>(rawSize))) {
            error = "damaged: " + where + " has impossible sizes";
            return SessionReadOutcome::Refused;
        }
        if (bytes.size() - at - BLOCK_HEADER_BYTES < packedSize) break; // cut short in a block
        const uint8_t* packed = bytes.data() + at + BLOCK_HEADER_BYTES;
        // Covers the two size fields first and the packed bytes after them, in the order
        // writeBlock uses.
        const uint32_t crc = crcOf(packed, packedSize, crcOf(bytes.data() + at, 8));
        if (crc != getU32(bytes.data() + at + 8)) {
            error = "damaged: " + where + ": its checksum does not match";
            return SessionReadOutcome::Refused;
        }
        raw.assign(rawSize, 0);
        if (!inflateBlock(packed, packedSize, raw) || !takeRecords(raw.data(), raw.size(), session, state)) {
            error = "damaged: " + where + (state.why.empty() ? " does not hold records in order" : ": " + state.why);
            return SessionReadOutcome::Refused;
        }
        ++session.blocks;
        at += BLOCK_HEADER_BYTES + packedSize;
        // Moves on only after a block has been taken whole, so for a file cut short it marks where
        // the usable part ends.
        session.bytesUsed = at;
    }
    if (state.ended && at < bytes.size()) {
        error = "damaged: bytes after the session's end at byte " + std::to_string(at);
        return SessionReadOutcome::Refused;
    }
    if (session.bytesUsed == 0) session.bytesUsed = HEADER_BYTES;
    // The claimed number of samples is held against the packets before decoding starts; this call
    // fills in `error` itself.
    if (!soundTrackFits(session.soundRateHz, state.soundSamples, state.soundPacketCount, error)) {
        return SessionReadOutcome::Refused;
    }
    if (!decodeSoundTrack(session.soundRateHz, state.preSkip, state.soundSamples, state.soundPackets, session.sound)) {
        error = "damaged: its sound track does not decode";
        return SessionReadOutcome::Refused;
    }
    session.complete = state.ended;
    return SessionReadOutcome::Read;
}

// The whole file, read in chunks. A named pipe is read while its writer
// writes, and waited on only where a stop request ends the wait; a stream
// that is no session (a device such as /dev/zero) is refused at its first
// bytes, and one that goes on past SESSION_LARGEST_FILE is refused there, so
// no input holds the replay up for good or takes all memory.
SessionReadOutcome readSessionFile(const std::string& path, Session& session, std::string& error) {
    // O_NONBLOCK lets the open of a named pipe return before a writer has come, which leaves the
    // waiting to waitForFd below. O_NOCTTY keeps a terminal given as the path from becoming the
    // program's controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return SessionReadOutcome::Refused;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "it is a directory" : std::strerror(errno);
        close(fd);
        return SessionReadOutcome::Refused;
    }
    const bool stream = !S_ISREG(status.st_mode);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        // A result of 0 is taken as the stop request, since the wait itself has no time limit.
        // Regular files skip it.
        if (stream && waitForFd(fd, false, -1) == 0) {
            error = "stopped while waiting for it";
            break;
        }
        // The header first: a stream without the magic is refused at once.
        const size_t room = bytes.size() < HEADER_BYTES ? HEADER_BYTES - bytes.size() : sizeof buffer;
        const ssize_t n = read(fd, buffer, room);
        if (n == 0) break;
        // An interrupted or empty-handed read goes round again; for a stream that leads back to
        // the wait, so the loop does not spin.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            error = "cannot be read (" + std::string(std::strerror(errno)) + ")";
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Leaves without setting `error`, so the bytes still go to readSessionBytes, which gives
        // the "not a session file" answer in one place.
        if (bytes.size() >= HEADER_BYTES && std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) break;
        if (bytes.size() > SESSION_LARGEST_FILE) {
            error = "larger than " + std::to_string(SESSION_LARGEST_FILE >> 30) + " GiB, which no session is";
            break;
        }
    }
    close(fd);
    // Failures in the loop are told apart only by this text, so `error` must be empty when the
    // function is called; words left from an earlier call would refuse a good file.
    if (!error.empty()) return SessionReadOutcome::Refused;
    return readSessionBytes(bytes, session, error);
}

// Closes the file without writing what is still gathered. Only finish() sends out the last block
// and the end record, so a writer destroyed without it leaves a file that reads as incomplete.
SessionWriter::~SessionWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

bool SessionWriter::open(const std::string& path, std::string& error) {
    path_ = path;
    failure_.clear();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> header = headerBytes(SESSION_FORMAT_VERSION);
    // Flushed at once, so a full or failing disk shows here and not a block later, and a program
    // killed early leaves a readable, empty session.
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
        error = std::strerror(errno);
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

void SessionWriter::setSoundRate(uint32_t rateHz) {
    // With no rate, or when the track cannot start, the record still goes out with two zeros.
    // Otherwise it holds the rate sound_ reports, which need not be the `rateHz` passed in.
    const bool track = rateHz != 0 && sound_.start(rateHz);
    events_.push_back(RECORD_INFO);
    putVarint(events_, track ? sound_.trackRateHz() : 0);
    putVarint(events_, track ? sound_.preSkip() : 0);
}

void SessionWriter::addSample(uint8_t value) {
    // The difference from the value before, modulo 256: a figure that moves slowly packs small.
    samples_.push_back(static_cast<uint8_t>(value - lastSample_));
    lastSample_ = value;
    // The result is not looked at: a failed write stays in failure_, and finish() reports it.
    if (samples_.size() >= BLOCK_GATHER_BYTES) flush();
}

// Places must not go back across keys, stops and frames taken together. Nothing here checks that;
// the reader would refuse the finished file. The record waits in events_ for the next block, as
// this call starts none.
void SessionWriter::addKey(uint64_t place, uint8_t byte) {
    events_.push_back(RECORD_KEY);
    putVarint(events_, place);
    events_.push_back(byte);
}

void SessionWriter::addStop(uint64_t place) {
    events_.push_back(RECORD_STOP);
    putVarint(events_, place);
}

// `frame` must be higher in each call than in the one before, or takeRecords refuses the block.
void SessionWriter::addFrame(uint64_t place, uint64_t frame, uint64_t ns) {
    events_.push_back(RECORD_FRAME);
    putVarint(events_, place);
    putVarint(events_, frame);
    putVarint(events_, ns);
    flushIfFull();
}

void SessionWriter::addShot(uint64_t frame, const std::string& path) {
    events_.push_back(RECORD_SHOT);
    putVarint(events_, frame);
    putText(events_, path);
}

void SessionWriter::addMap(const std::string& name, const uint8_t* bytes, size_t count) {
    // Cut to the reader's own limit, since one oversized map would make takeRecords refuse the
    // whole file.
    if (count > SESSION_MOST_MAP_BYTES) count = SESSION_MOST_MAP_BYTES;
    events_.push_back(RECORD_MAP);
    putText(events_, name);
    putVarint(events_, count);
    events_.insert(events_.end(), bytes, bytes + count);
}

void SessionWriter::addSound(const int16_t* samples, size_t count) {
    // Only finished packets land in packets_; samples still waiting inside sound_ are already
    // counted by samplesTaken().
    sound_.add(samples, count, packets_);
    flushIfFull();
}

void SessionWriter::flushIfFull() {
    if (samples_.size() + packets_.size() + events_.size() >= BLOCK_GATHER_BYTES) flush();
}

bool SessionWriter::flush() {
    // After one failure nothing more is written: a block torn by a failed write, with others
    // behind it, would read as damage instead of as a file cut short.
    if (file_ == nullptr || !failure_.empty()) return false;
    // An empty block must not go out, because the reader refuses an inflated size of 0. The last
    // block avoids that through its end record.
    if (samples_.empty() && packets_.empty() && events_.empty()) return true;
    return writeBlock(false);
}

bool SessionWriter::writeBlock(bool last) {
    raw_.clear();
    // The samples first: a reader that stops at a block's end has the
    // conversions that its key and frame places count.
    if (!samples_.empty()) {
        raw_.push_back(RECORD_SAMPLES);
        putVarint(raw_, samples_.size());
        raw_.insert(raw_.end(), samples_.begin(), samples_.end());
    }
    // Comes before the test on packets_, because finishing may add the packets that held back the
    // last samples.
    if (last) sound_.finish(packets_);
    if (!packets_.empty()) {
        raw_.push_back(RECORD_SOUND);
        // Samples taken since the last sound record: with 1000 recorded and 1960 taken, this one
        // says 960. When a block has no packets the count is left alone, and the next sound record
        // includes those samples.
        putVarint(raw_, sound_.samplesTaken() - soundRecorded_);
        putVarint(raw_, packets_.size());
        raw_.insert(raw_.end(), packets_.begin(), packets_.end());
        soundRecorded_ = sound_.samplesTaken();
    }
    raw_.insert(raw_.end(), events_.begin(), events_.end());
    if (last) raw_.push_back(RECORD_END);
    // Emptied before the block is known to be written; a failed one is not tried again, as
    // failure_ then stops every later flush.
    samples_.clear();
    packets_.clear();
    events_.clear();
    // The most zlib can need for this input, so compress2 does not run out of room even when the
    // data will not shrink. It then sets packedSize to the true length.
    uLongf packedSize = compressBound(static_cast<uLong>(raw_.size()));
    // Twelve bytes are left free in front, so the header can be filled in once size and checksum
    // are known and the block goes out in a single write.
    packed_.assign(12 + packedSize, 0);
    if (compress2(packed_.data() + 12, &packedSize, raw_.data(), static_cast<uLong>(raw_.size()), 6) != Z_OK) {
        failure_ = "cannot compress a block";
        return false;
    }
    packed_.resize(12 + packedSize);
    std::vector<uint8_t> sizes;
    putU32(sizes, static_cast<uint32_t>(packedSize));
    putU32(sizes, static_cast<uint32_t>(raw_.size()));
    const uint32_t crc = crcOf(packed_.data() + 12, packedSize, crcOf(sizes.data(), sizes.size()));
    putU32(sizes, crc);
    std::memcpy(packed_.data(), sizes.data(), 12);
    // fflush hands each block to the system as it is made, so a program that dies later loses no
    // more than what was gathered since.
    if (std::fwrite(packed_.data(), 1, packed_.size(), file_) != packed_.size() || std::fflush(file_) != 0) {
        failure_ = std::strerror(errno);
        return false;
    }
    return true;
}

// True without writing when no file is open, which covers a second call and one after a failed
// open.
bool SessionWriter::finish(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = failure_.empty() && writeBlock(true);
    // The file is closed even after an earlier failure; testing `ok` last keeps that first reason
    // from being overwritten by a failing close.
    if (std::fclose(file_) != 0 && ok) {
        failure_ = std::strerror(errno);
        ok = false;
    }
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    if (!ok) error = "cannot write " + path_ + ": " + failure_;
    return ok;
}
