// Audio files in the browser's deterministic mode: 8-bit unsigned mono WAV,
// read whole from the page's files, its bytes the card's samples unchanged
// (as the desktop machine's reader passes them), or 16-bit mono WAV, the
// desktop's wide samples, each the card sample its high byte plus 128. The
// page mixes integer PCM to the second itself and decodes other formats to
// the first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/audio_file.h"

namespace {

// Turns a whole WAV, from a path or from bytes in memory, into two sample arrays held at once.
// Both ways in first call close, then fill one heap copy in memory_ and hand it to finishOpen,
// which walks the chunks: the format must come before the data. Wide samples get a block of their
// own, while card samples are written over the copy, so both blocks live until the next close.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr size_t MAX_FILE_BYTES = size_t{1} << 30;

} // namespace

AudioFile::~AudioFile() { close(); }

void AudioFile::close() {
    // cardBlock_ points into memory_, so it is only cleared, not freed. Freeing null does nothing,
    // which lets close run on an object that holds no file.
    std::free(const_cast<uint8_t*>(memory_));
    std::free(wideBlock_);
    memory_ = nullptr;
    wideBlock_ = nullptr;
    memorySize_ = 0;
    cardBlock_ = nullptr;
    blockStart_ = 0;
    blockFrames_ = 0;
    frames_ = 0;
    rate_ = 0;
    channels_ = 0;
}

bool AudioFile::open(const std::string& path, std::string& error, StreamUse) {
    close();
    name_ = path;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open \"" + path + "\"";
        return false;
    }
    size_t capacity = 1 << 16;
    size_t size = 0;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(capacity));
    while (bytes != nullptr) {
        size += std::fread(bytes + size, 1, capacity - size, f);
        // A read that leaves room ends the loop; a full buffer doubles. A file of 100000 bytes
        // fills 65536, then adds 34464 of the 131072.
        if (size < capacity || capacity >= MAX_FILE_BYTES) break;
        capacity *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(bytes, capacity));
        // A failed realloc leaves the old block allocated, so it is freed here; the null then ends
        // the loop and becomes the error below.
        if (grown == nullptr) std::free(bytes);
        bytes = grown;
    }
    std::fclose(f);
    if (bytes == nullptr) {
        error = "\"" + path + "\" is too large";
        return false;
    }
    memory_ = bytes;
    memorySize_ = size;
    return finishOpen(error);
}

bool AudioFile::openMemory(const uint8_t* bytes, size_t size, std::string& error) {
    close();
    // At least one byte is asked for, since malloc(0) may return null and would pass for a lack of
    // memory.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (copy == nullptr) {
        error = "out of memory";
        return false;
    }
    std::memcpy(copy, bytes, size);
    memory_ = copy;
    memorySize_ = size;
    return finishOpen(error);
}

bool AudioFile::finishOpen(std::string& error) {
    const uint8_t* p = memory_;
    const size_t size = memorySize_;
    const std::string what = "\"" + name_ + "\": ";
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        error = what + "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    uint16_t bits = 8;
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t chunk = le32(p + at + 4);
        const size_t body = at + 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && chunk >= 16 && body + 16 <= size) {
            const uint16_t format = le16(p + body);
            channels_ = le16(p + body + 2);
            rate_ = le32(p + body + 4);
            bits = le16(p + body + 14);
            if (format != 1 || channels_ != 1 || (bits != 8 && bits != 16) || rate_ == 0) {
                error = what + "only 8-bit unsigned and 16-bit mono PCM are read here";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(p + at, "data", 4) == 0 && haveFormat) {
            // A header that promises more than the file holds: what is there.
            const size_t bytesPerFrame = bits / 8;
            // Division drops an incomplete last frame: 501 bytes of 16-bit data give 250 frames.
            frames_ = (chunk < size - body ? chunk : size - body) / bytesPerFrame;
            wideBlock_ =
                static_cast<int16_t*>(std::malloc(frames_ > 0 ? static_cast<size_t>(frames_) * sizeof(int16_t) : 1));
            if (wideBlock_ == nullptr) {
                error = what + "too large";
                return false;
            }
            // The card samples in place of the data they come from (ours: a copy).
            uint8_t* card = const_cast<uint8_t*>(p + body);
            for (uint64_t i = 0; i < frames_; ++i) {
                if (bits == 8) {
                    // Centres and widens: 0 becomes -32768, 128 becomes 0, 255 becomes 32512.
                    wideBlock_[i] = static_cast<int16_t>((int32_t{p[body + i]} - 128) * 256);
                } else {
                    wideBlock_[i] = static_cast<int16_t>(le16(p + body + 2 * i));
                    // Writing at i while reading from 2 * i never overwrites a sample still to be
                    // read. -32768 becomes 0, 0 becomes 128, 32767 becomes 255.
                    card[i] = static_cast<uint8_t>((int32_t{wideBlock_[i]} + 32768) >> 8);
                }
            }
            cardBlock_ = card;
            blockStart_ = 0;
            blockFrames_ = static_cast<size_t>(frames_);
            return true;
        }
        if (chunk > size - body) break;
        // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next header at 26.
        at = body + chunk + (chunk & 1);
    }
    error = what + (haveFormat ? "no sound data" : "no format chunk");
    return false;
}

// There is nothing to fetch beyond the block, which already holds every frame.
bool AudioFile::sampleAtSlow(uint64_t, uint8_t&) { return false; }

size_t AudioFile::readFrames(int16_t*, size_t) { return 0; }
