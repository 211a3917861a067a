// A live run's session: what the program read and when its keys and frames
// came, written as the run goes and read back whole before a replay starts.
//
// The file is a header (magic, format version) and then blocks, each a zlib
// stream of records with its own CRC-32, so that a run cut short by a crash
// or a power cut leaves a file that holds everything up to its last whole
// block. docs/session-format.md describes the bytes.
//
// A place is a count of the program's own work: every conversion, key look
// (kbhit, getch), retrace wait and interrupt enable so far. Events carry the
// place at which they happened; a replay that counts the same work meets
// them at the same point of the program.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/session/sound_track.h"

constexpr uint16_t SESSION_FORMAT_VERSION = 1;
// A palette map file is kept whole up to this size (the program reads 256 short lines).
constexpr size_t SESSION_MOST_MAP_BYTES = 1u << 20;

struct SessionKey {
    uint64_t place;
    uint8_t byte;
    bool stop; // the stop request: what waits is dropped and Esc is the one key left
};

struct SessionFrame {
    uint64_t place;
    uint64_t frame; // the frame's number on the 60 Hz clock
    uint64_t ns;    // when it was presented, from the machine's boot
};

struct SessionShot {
    uint64_t frame; // the presented frame the screenshot shows
    std::string path;
};

struct SessionMap {
    std::string name;           // the map file's name as the program asked for it
    std::vector<uint8_t> bytes; // the file as the program read it
};

// Everything a session file holds, in the order it happened.
struct Session {
    uint32_t soundRateHz = 0;     // the sound track's rate; 0: no sound kept
    std::vector<uint8_t> samples; // every value the conversions returned, in order
    std::vector<SessionKey> keys; // key bytes and stop requests, in order
    std::vector<SessionFrame> frames;
    std::vector<SessionShot> shots;
    std::vector<SessionMap> maps;
    std::vector<int16_t> sound; // the sound track, mono (lossy: as Opus codes it)
    bool complete = false;      // the run closed the file (false: it ends early)
    uint64_t blocks = 0;        // whole blocks read
    uint64_t bytesUsed = 0;     // the bytes of those blocks and the header
};

enum class SessionReadOutcome {
    Read,    // the whole file, or all its whole blocks when it ends early
    Refused, // not a session, a damaged block, a newer version, unreadable
};

// The largest session file read: far more than a day of a run.
constexpr size_t SESSION_LARGEST_FILE = size_t{4} << 30;

// Reads the session at `path` (a file, or a pipe while its writer writes).
// Refused: `error` says why, in one line.
SessionReadOutcome readSessionFile(const std::string& path, Session& session, std::string& error);
// The same from bytes in memory.
SessionReadOutcome readSessionBytes(const std::vector<uint8_t>& bytes, Session& session, std::string& error);

// Writes a session as the run goes: records gather in memory and go out as a
// block when enough are there, at flush() and at finish().
class SessionWriter {
public:
    SessionWriter() = default;
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    // Creates (or replaces) the file and writes its header. False with the reason.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file_ != nullptr; }

    void setSoundRate(uint32_t rateHz);
    void addSample(uint8_t value);
    void addKey(uint64_t place, uint8_t byte);
    void addStop(uint64_t place);
    void addFrame(uint64_t place, uint64_t frame, uint64_t ns);
    void addShot(uint64_t frame, const std::string& path);
    void addMap(const std::string& name, const uint8_t* bytes, size_t count);
    void addSound(const int16_t* samples, size_t count);

    // Writes what has gathered as a block (if anything has). False once a write failed.
    bool flush();
    // Marks the session whole, writes the last block and closes. False when any write failed.
    bool finish(std::string& error);
    // For a failed write: why.
    const std::string& failure() const { return failure_; }

private:
    bool writeBlock(bool last);
    void flushIfFull();

    std::FILE* file_ = nullptr;
    std::vector<uint8_t> samples_; // the conversions since the last block
    SoundTrackEncoder sound_;
    std::vector<uint8_t> packets_; // the sound's packets since the last block
    uint64_t soundRecorded_ = 0;   // track samples in the blocks written
    std::vector<uint8_t> events_;  // the other records since the last block
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> packed_;
    uint8_t lastSample_ = 0;
    std::string path_;
    std::string failure_;
};
