// Streaming audio file input through libsndfile.
#include "platform/media/audio_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/stop.h"
#include "platform/media/encoder_writer.h"
#include "platform/media/input_spool.h"
#include "platform/media/signal_timer.h"
#include "platform/media/sndfile_log.h"
#include "platform/media/spawn_child.h"
#include "platform/media/stream_kind.h"
#include "platform/media/wav_lists.h"
#include "platform/text/quoted_text.h"

const char* sndfileVersion() { return sf_version_string(); }

namespace {

// The input in a message: "-" is standard input (also when read from its
// copy); other names as shownName says.
std::string shownInputName(const std::string& name) {
    const std::string& given = spooledFrom(name);
    return given == "-" ? "standard input" : shownName(given);
}

// A header that sends libsndfile round in circles never lets its open
// return. A WAV file's lists are looked at before (wav_lists.h); anything
// else that does it, and a stream, whose bytes cannot be looked at twice,
// is caught by the time the open spends on the processor: no header takes
// seconds to read, and waiting for a pipe to send takes no time at all.
// The process then ends as a failed open ends it, after the stop handlers'
// clean-up: the reason, then the line the program itself gives when its
// sound card does not answer (it never gets to say it: the open does not
// return), exit status 1.
constexpr time_t MOST_OPEN_SECONDS = 5;
char openGaveUp[640];
size_t openGaveUpLength = 0;

void onOpenSpinning(int) {
    ssize_t ignored = write(STDERR_FILENO, openGaveUp, openGaveUpLength);
    (void)ignored;
    cleanUpNow();
    _exit(1);
}

bool noteOpenGaveUp(const std::string& name) {
    const std::string text = "kaleidoscope: cannot read input " + shownInputName(name) +
                             ": reading its header never ends (the file is damaged)\nCannot initialize SB.\n";
    openGaveUpLength = std::min(text.size(), sizeof openGaveUp);
    std::memcpy(openGaveUp, text.data(), openGaveUpLength);
    return true;
}

// The open's limit on the processor time it spends.
struct OpenGuard {
    explicit OpenGuard(const std::string& name)
        : noted(noteOpenGaveUp(name)), timer(SIGXCPU, onOpenSpinning, 0, threadCpuClock(), MOST_OPEN_SECONDS) {}
    bool noted;
    SignalTimer timer;
};

// ffmpeg reads a few kilobytes of the file to write the sound's header: a
// decoder that has sent no whole header after this long is stuck (or is not
// ffmpeg), and the wait for it ends as a stop ends it.
constexpr int DECODER_HEADER_SECONDS = 10;
volatile std::sig_atomic_t decoderInputSlot = -1;
volatile std::sig_atomic_t decoderTimedOut = 0;

void onDecoderTimeLimit(int) {
    decoderTimedOut = 1;
    endInput(decoderInputSlot);
}

bool watchDecoderInput(int inputSlot) {
    decoderInputSlot = inputSlot;
    decoderTimedOut = 0;
    return true;
}

// A real-time limit for the read of the decoder's header (SIGALRM, taken
// over for the while; the read it ends sees the end of its input).
struct DecoderTimeLimit {
    explicit DecoderTimeLimit(int inputSlot)
        : watched(watchDecoderInput(inputSlot)),
          timer(SIGALRM, onDecoderTimeLimit, SA_RESTART, CLOCK_MONOTONIC, DECODER_HEADER_SECONDS) {}
    ~DecoderTimeLimit() { decoderInputSlot = -1; }
    DecoderTimeLimit(const DecoderTimeLimit&) = delete;
    DecoderTimeLimit& operator=(const DecoderTimeLimit&) = delete;
    bool watched;
    SignalTimer timer;
};

} // namespace

bool probeSoundHeader(const std::string& path, uint32_t& rateHz, int& channels) {
    SF_INFO info = {};
    SNDFILE* file = nullptr;
    {
        OpenGuard guard(path);
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file == nullptr) return false;
    sf_close(file);
    rateHz = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
    channels = info.channels;
    return rateHz > 0 && channels > 0;
}

struct MemoryIo {
    static sf_count_t length(void* user) { return static_cast<sf_count_t>(self(user)->memorySize_); }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        AudioFile* f = self(user);
        int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? f->memoryPos_
                                            : static_cast<int64_t>(f->memorySize_);
        // As on a file, a place past the end may be sought; reads there find nothing.
        if (offset > 0 && base > INT64_MAX - offset) return -1;
        int64_t target = base + offset;
        if (target < 0) return -1;
        f->memoryPos_ = target;
        return target;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        AudioFile* f = self(user);
        if (count <= 0) return 0;
        int64_t left = static_cast<int64_t>(f->memorySize_) - f->memoryPos_;
        int64_t n = count < left ? count : left;
        if (n <= 0) return 0;
        std::memcpy(ptr, f->memory_ + f->memoryPos_, static_cast<size_t>(n));
        f->memoryPos_ += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return self(user)->memoryPos_; }
    static AudioFile* self(void* user) { return static_cast<AudioFile*>(user); }
};

AudioFile::~AudioFile() { close(); }

void AudioFile::close() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    closeStream();
    stopDecoder();
    delete[] block_;
    block_ = nullptr;
    delete[] cardBlock_;
    cardBlock_ = nullptr;
    delete[] wideBlock_;
    wideBlock_ = nullptr;
    blockFrames_ = 0;
    blockStart_ = 0;
    position_ = 0;
}

bool AudioFile::open(const std::string& path, std::string& error, StreamUse use) {
    close();
    name_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read input " + shownInputName(path) + ": it is a folder, not a sound file";
        return false;
    }
    // A regular file's lists only: opening a FIFO here, and closing it, would
    // let its writer in and then leave it with no reader, and end it.
    const bool regular = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int fd = regular ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0) {
        std::string why;
        const bool whole = wavFileListsAreWhole(fd, why);
        ::close(fd);
        if (!whole) {
            error = "cannot read input " + shownInputName(path) + ": " + why;
            return false;
        }
    }
    SF_INFO info = {};
    const bool standardInput = path == "-";
    if (standardInput || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        // A pipe, a FIFO, a terminal: its reads may block for ever, so a stop
        // request must be able to end them (stop.h registerInput).
        if (!openStream(path, standardInput, error)) return false;
        const StreamRead read = howToReadStream(streamFd_, use.exact);
        if (read != StreamRead::AsItComes) return openCopy(path, read == StreamRead::FromCopy, use.frames, error);
        OpenGuard guard(path);
        file_ = sf_open_fd(streamFd_, SFM_READ, &info, SF_FALSE);
    } else {
        OpenGuard guard(path);
        file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file_ == nullptr) {
        unsigned char start[4] = {};
        size_t known = 0;
        if (!standardInput) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const ssize_t got = fd >= 0 ? ::pread(fd, start, sizeof start, 0) : -1;
            if (fd >= 0) ::close(fd);
            known = got > 0 ? static_cast<size_t>(got) : 0;
        }
        const std::string reason =
            stopSignal() != 0 ? std::string("stopped before it sent a whole header") : openFailure(start, known);
        closeStream();
        // M4A/AAC, the sound of a video, ...: ffmpeg reads what libsndfile cannot
        // (a regular file only: a stream has been read from).
        bool ffmpegMissing = false;
        std::string decoderFailure;
        if (stopSignal() != 0 || !openThroughFfmpeg(path, info, ffmpegMissing, decoderFailure)) {
            error =
                "cannot read input " + shownInputName(path) + ": " + (decoderFailure.empty() ? reason : decoderFailure);
            if (ffmpegMissing) error += " (ffmpeg reads many more formats: install it, e.g. apt install ffmpeg)";
            return false;
        }
    }
    takeInfo(info);
    return finishOpen(error);
}

bool AudioFile::openStream(const std::string& path, bool standardInput, std::string& error) {
    // A FIFO is opened without waiting for its writer; the wait is a poll
    // that a stop request ends.
    streamFd_ = standardInput ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                              : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (streamFd_ < 0) {
        error = "cannot read input " + shownInputName(path) + ": " + std::strerror(errno);
        return false;
    }
    streamSlot_ = registerInput(streamFd_);
    if (!standardInput) {
        if (waitForFd(streamFd_, false, -1) != 1 && stopSignal() != 0) {
            error = "cannot read input " + shownInputName(path) + ": stopped while waiting for it to send something";
            closeStream();
            return false;
        }
        const int flags = fcntl(streamFd_, F_GETFL);
        if (flags >= 0) fcntl(streamFd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    return true;
}

bool AudioFile::openCopy(const std::string& path, bool started, int64_t frames, std::string& error) {
    std::string copy;
    const bool copied = started && spoolStream(streamFd_, path, frames, MOST_SPOOL_BYTES, copy, error);
    if (!started) error = "cannot read input " + shownInputName(path) + ": stopped before it sent a whole header";
    closeStream();
    return copied && open(copy, error);
}

bool AudioFile::openThroughFfmpeg(const std::string& path, SF_INFO& info, bool& ffmpegMissing, std::string& failure) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string ffmpeg = findOnPath("ffmpeg");
    ffmpegMissing = ffmpeg.empty();
    if (ffmpegMissing) return false;
    // The first sound track as 16-bit WAV on a pipe; bit-exact, so a render repeats.
    std::vector<std::string> args = {"ffmpeg",    "-hide_banner", "-loglevel", "quiet",     "-nostdin",
                                     "-i",        "file:" + path, "-map",      "0:a:0",     "-vn",
                                     "-c:a",      "pcm_s16le",    "-fflags",   "+bitexact", "-flags:a",
                                     "+bitexact", "-f",           "wav",       "pipe:1"};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = -1;
    const int spawned = spawnChild(ffmpeg, args, NULL_STREAM, fds[1], NULL_STREAM, pid, decoderSlot_);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return false;
    }
    decoder_ = pid;
    // Its reads may block for ever (a decoder that hangs, or a child of its
    // that holds the pipe): a stop ends them, and the header has a time limit.
    streamFd_ = fds[0];
    streamSlot_ = registerInput(streamFd_);
    info = SF_INFO{};
    {
        DecoderTimeLimit limit(streamSlot_);
        file_ = sf_open_fd(streamFd_, SFM_READ, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        if (stopSignal() != 0) {
            failure = "stopped while ffmpeg was decoding it";
        } else if (decoderTimedOut != 0) {
            failure = "ffmpeg sent no sound for it in " + std::to_string(DECODER_HEADER_SECONDS) + " seconds";
        }
        closeStream();
        stopDecoder();
        return false;
    }
    return true;
}

void AudioFile::closeStream() {
    forgetInput(streamSlot_);
    streamSlot_ = -1;
    if (streamFd_ >= 0) ::close(streamFd_);
    streamFd_ = -1;
}

void AudioFile::stopDecoder() {
    if (decoder_ <= 0) return;
    // With whatever it started (its own process group).
    kill(-decoder_, SIGKILL);
    kill(decoder_, SIGKILL);
    while (waitpid(decoder_, nullptr, 0) < 0 && errno == EINTR) {}
    forgetChild(decoderSlot_);
    decoder_ = -1;
    decoderSlot_ = -1;
}

bool AudioFile::openMemory(const uint8_t* bytes, size_t size, std::string& error) {
    close();
    name_ = "(memory)";
    memory_ = bytes;
    memorySize_ = size;
    memoryPos_ = 0;
    std::string why;
    if (!wavListsAreWhole(bytes, size, why)) {
        error = "cannot read input: " + why;
        return false;
    }
    static SF_VIRTUAL_IO io = {MemoryIo::length, MemoryIo::seek, MemoryIo::read, MemoryIo::write, MemoryIo::tell};
    SF_INFO info = {};
    file_ = sf_open_virtual(&io, SFM_READ, &info, this);
    if (file_ == nullptr) {
        error = std::string("cannot read input: ") + openFailure();
        return false;
    }
    takeInfo(info);
    return finishOpen(error);
}

void AudioFile::takeInfo(const SF_INFO& info) {
    rate_ = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
    channels_ = info.channels;
    // An Ogg whose end libsndfile cannot find (cut short, or read from a
    // pipe) says SF_COUNT_MAX: its length is unknown, not 292 million years.
    lengthKnown_ = info.frames >= 0 && info.frames < SF_COUNT_MAX;
    frames_ = !lengthKnown_ ? UNKNOWN_FRAMES : static_cast<uint64_t>(info.frames);
    seekable_ = info.seekable != 0;
    warned_ = false;
}

bool AudioFile::finishOpen(std::string& error) {
    // libsndfile quietly shortens a file whose header promises more than it
    // holds; its log says so, and the user should hear of it too.
    // Only the size of the sound data counts: a wrong block-align or
    // byte-rate field is "should be" too, with every frame there.
    // A header written before its length was known (a WAV from a pipe)
    // carries a placeholder: a stream is then read to its real end, and a
    // file has the length libsndfile finds, with nothing to warn about.
    const bool placeholder = placeholderLength(declaredDataBytes(file_));
    const char* artist = sf_get_string(file_, SF_STR_ARTIST);
    const char* title = sf_get_string(file_, SF_STR_TITLE);
    artist_ = artist != nullptr ? artist : "";
    title_ = title != nullptr ? title : "";
    if (placeholder && !seekable_) {
        lengthKnown_ = false;
        frames_ = UNKNOWN_FRAMES;
    }
    if (!placeholder && dataShorterThanHeader(file_)) {
        std::fprintf(stderr,
                     "kaleidoscope: warning: %s is shorter than its header says; using the %llu frames it has\n",
                     shownInputName(name_).c_str(), static_cast<unsigned long long>(frames_));
        warned_ = true;
    }
    // Bounds that keep the clock arithmetic and the block buffer sane.
    if (rate_ < 1000 || rate_ > 384000 || channels_ < 1 || channels_ > 64) {
        error = "cannot read input " + shownInputName(name_) + ": unsupported sample rate or channel count";
        close();
        return false;
    }
    block_ = new int16_t[BLOCK_FRAMES * static_cast<size_t>(channels_)];
    cardBlock_ = new uint8_t[BLOCK_FRAMES];
    wideBlock_ = new int16_t[BLOCK_FRAMES];
    return true;
}

bool AudioFile::fill(uint64_t n) {
    if (n < position_) return false; // the stream only goes forward
    if (n > position_) {
        // A seek past the end of a file of unknown length may land (an Ogg
        // cannot tell): read forward there, so its real end is found.
        if (seekable_ && lengthKnown_ && sf_seek(file_, static_cast<sf_count_t>(n), SEEK_SET) >= 0) {
            position_ = n;
        } else {
            while (position_ < n) {
                uint64_t want = n - position_ < BLOCK_FRAMES ? n - position_ : BLOCK_FRAMES;
                sf_count_t got = sf_readf_short(file_, block_, static_cast<sf_count_t>(want));
                if (got <= 0) break;
                position_ += static_cast<uint64_t>(got);
            }
            if (position_ < n) return false;
        }
    }
    sf_count_t got = sf_readf_short(file_, block_, BLOCK_FRAMES);
    blockStart_ = position_;
    blockFrames_ = got > 0 ? static_cast<size_t>(got) : 0;
    position_ += blockFrames_;
    // Converted once per block, so a sample read is one look-up.
    if (channels_ == 1) {
        for (size_t i = 0; i < blockFrames_; ++i) cardBlock_[i] = static_cast<uint8_t>((block_[i] + 32768) >> 8);
        std::memcpy(wideBlock_, block_, blockFrames_ * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < blockFrames_; ++i) {
            wideBlock_[i] = monoFromFrame(block_ + i * static_cast<size_t>(channels_), channels_);
            cardBlock_[i] = static_cast<uint8_t>((wideBlock_[i] + 32768) >> 8);
        }
    }
    return blockFrames_ > 0;
}

bool AudioFile::sampleAtSlow(uint64_t n, uint8_t& sample) {
    if (file_ == nullptr || n >= frames_) return false;
    if (n < blockStart_ || n >= blockStart_ + blockFrames_) {
        if (!fill(n)) {
            // Where the file really ended (a skip may have asked past it).
            const uint64_t end = position_ < n ? position_ : n;
            if (!warned_) warnEnd(end);
            warned_ = true;
            frames_ = end;
            lengthKnown_ = true;
            return false;
        }
    }
    sample = cardBlock_[n - blockStart_];
    return true;
}

void AudioFile::warnEnd(uint64_t end) {
    if (stopSignal() != 0) return; // a stop request ended the input, not the file
    if (lengthKnown_) {
        // The header promised more than the file holds: end where it ends.
        std::fprintf(stderr, "kaleidoscope: warning: %s ends early, after %llu of %llu frames\n",
                     shownInputName(name_).c_str(), static_cast<unsigned long long>(end),
                     static_cast<unsigned long long>(frames_));
        return;
    }
    // No length was known: only a stream that stops without its end marker
    // (a file cut short) is worth a word; a whole stream simply ends.
    char log[4096] = {};
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log - 1);
    if (std::strstr(log, "ended unexpectedly") != nullptr) {
        std::fprintf(stderr, "kaleidoscope: warning: %s is cut short; using the %llu frames it has\n",
                     shownInputName(name_).c_str(), static_cast<unsigned long long>(end));
    }
}

size_t AudioFile::readFrames(int16_t* out, size_t frameCount) {
    if (file_ == nullptr) return 0;
    sf_count_t got = sf_readf_short(file_, out, static_cast<sf_count_t>(frameCount));
    if (got <= 0) return 0;
    position_ += static_cast<uint64_t>(got);
    blockFrames_ = 0;
    return static_cast<size_t>(got);
}
