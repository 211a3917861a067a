// Audio files as the card's input: read with libsndfile, converted to the
// card's unsigned 8-bit mono samples.
//
// 8-bit unsigned mono passes through unchanged. Anything else is read as
// 16-bit signed (as libsndfile converts it), the channels mixed to their mean,
// and the sample is the high byte plus 128. The file is streamed, never held
// whole, so a long input costs no more memory than a short one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/card_sample.h"

struct sf_private_tag;
struct SF_INFO;

// The libsndfile in use, as it names itself ("libsndfile-1.2.0").
const char* sndfileVersion();

// The sample rate and channel count libsndfile finds in the header of the
// file at `path` (its first bytes are enough); false when it finds none.
// Guarded as an input's open is against a header that never ends.
bool probeSoundHeader(const std::string& path, uint32_t& rateHz, int& channels);

// What a stream is read for: `exact`, a render that must equal the one of
// the same bytes in a file step for step (headless); `frames` (at 60 a
// second), how far a copy of it need reach, a few seconds more (-1: whole).
struct StreamUse {
    bool exact = false;
    int64_t frames = -1;
};

class AudioFile {
public:
    AudioFile() = default;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;
    ~AudioFile();

    // A stream of a kind libsndfile cannot read from a pipe as it reads the
    // same bytes in a file is read from a copy (stream_kind.h): `use` says
    // whether the run must be the file's to the last step, and how far the
    // copy need go.
    bool open(const std::string& path, std::string& error, StreamUse use = {});
    // Reads from memory through libsndfile's virtual I/O (the bytes must outlive the file).
    bool openMemory(const uint8_t* bytes, size_t size, std::string& error);
    void close();

    uint32_t rateHz() const { return rate_; }
    int channels() const { return channels_; }
    // What frames() says while the length is not known (an Ogg whose end
    // cannot be found, a stream): the file is read to its real end.
    static constexpr uint64_t UNKNOWN_FRAMES = ~0ull;
    // Frames the file says it has; after a read error or a short file, what could be read.
    uint64_t frames() const { return frames_; }
    bool lengthKnown() const { return lengthKnown_; }
    const std::string& name() const { return name_; }
    // The tags of the file opened last, as libsndfile reads them ("" for none).
    const std::string& artist() const { return artist_; }
    const std::string& title() const { return title_; }

    // The card sample of frame n. n must not go back between calls (the file
    // is read forward; frames in between are skipped). False at or past the
    // end; a file that ends early gives one warning line and then ends there.
    bool sampleAt(uint64_t n, uint8_t& sample) {
        // Within the block already read: one look-up (the common case).
        if (n - blockStart_ < blockFrames_ && n < frames_) {
            sample = cardBlock_[n - blockStart_];
            return true;
        }
        return sampleAtSlow(n, sample);
    }
    // The same frame n, mixed to mono but still 16-bit (for a gain that
    // works before the card's conversion). The same rules as sampleAt.
    bool wideSampleAt(uint64_t n, int16_t& sample) {
        uint8_t card = 0;
        if (!sampleAt(n, card)) return false;
        sample = wideBlock_[n - blockStart_];
        return true;
    }

    // Raw 16-bit frames for playback, from the current read position.
    size_t readFrames(int16_t* out, size_t frameCount);

private:
    bool sampleAtSlow(uint64_t n, uint8_t& sample);
    // A file libsndfile cannot read, decoded by ffmpeg into a WAV stream.
    // False with `failure` set when the decoder was stopped or sent nothing in time.
    bool openThroughFfmpeg(const std::string& path, SF_INFO& info, bool& ffmpegMissing, std::string& failure);
    void stopDecoder();
    void takeInfo(const SF_INFO& info);
    bool finishOpen(std::string& error);
    void warnEnd(uint64_t end);
    bool openStream(const std::string& path, bool standardInput, std::string& error);
    // The open stream read into a copy, and the copy opened as a file; false
    // at once when the stream has not `started` (a stop came first).
    bool openCopy(const std::string& path, bool started, int64_t frames, std::string& error);
    void closeStream();
    bool fill(uint64_t n);

    sf_private_tag* file_ = nullptr;
    int decoder_ = -1;     // ffmpeg's process id while it decodes for us
    int decoderSlot_ = -1; // in the clean-up registry
    std::string name_;
    std::string artist_;
    std::string title_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    uint64_t frames_ = 0;
    bool seekable_ = false;
    bool warned_ = false;
    bool lengthKnown_ = true;
    int streamFd_ = -1;   // a pipe, FIFO, terminal or the decoder's output (else libsndfile opens the file)
    int streamSlot_ = -1; // its slot in stop.h's inputs

    static constexpr size_t BLOCK_FRAMES = 4096;
    int16_t* block_ = nullptr;     // BLOCK_FRAMES * channels_
    uint8_t* cardBlock_ = nullptr; // the block converted to card samples
    int16_t* wideBlock_ = nullptr; // the block mixed to mono, 16-bit
    uint64_t blockStart_ = 0;      // frame index of block_[0]
    size_t blockFrames_ = 0;       // valid frames in block_
    uint64_t position_ = 0;        // next frame the file would read

    // Virtual I/O over memory.
    const uint8_t* memory_ = nullptr;
    size_t memorySize_ = 0;
    int64_t memoryPos_ = 0;
    friend struct MemoryIo;
};
