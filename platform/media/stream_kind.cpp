// Which streams libsndfile reads from a pipe as it comes.
#include "platform/media/stream_kind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/machine/stop.h"

namespace {

// Beyond this many first bytes a stream that has not told is copied.
constexpr size_t PEEK_BYTES = 4096;

uint32_t little16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t little32(const unsigned char* p) { return little16(p) | little16(p + 2) << 16; }

uint32_t big32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

bool startsWith(const unsigned char* head, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return at + length <= size && std::memcmp(head + at, text, length) == 0;
}

// A WAV: by the encoding its format chunk names (PCM, float, A-law, mu-law,
// Microsoft and IMA ADPCM, and the extensible form of those).
StreamRead wavRead(const unsigned char* head, size_t size) {
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t length = little32(head + at + 4);
        if (startsWith(head, size, at, "fmt ")) {
            if (at + 10 > size) return StreamRead::NotYetKnown;
            switch (little16(head + at + 8)) {
            case 0x0001:
            case 0x0002:
            case 0x0003:
            case 0x0006:
            case 0x0007:
            case 0x0011:
            case 0xFFFE: return StreamRead::AsItComes;
            default: return StreamRead::FromCopy;
            }
        }
        if (startsWith(head, size, at, "data")) return StreamRead::FromCopy; // sound before its format
        at += 8 + static_cast<uint64_t>(length) + (length & 1);
    }
    return StreamRead::NotYetKnown;
}

// An Ogg stream: by the codec its first packet names.
StreamRead oggRead(const unsigned char* head, size_t size, bool exact) {
    if (size < 27) return StreamRead::NotYetKnown;
    const size_t packet = 27 + static_cast<size_t>(head[26]);
    if (packet + 8 > size) return StreamRead::NotYetKnown;
    const bool streams = startsWith(head, size, packet, "\x01vorbis") || startsWith(head, size, packet, "OpusHead");
    return streams && !exact ? StreamRead::AsItComes : StreamRead::FromCopy;
}

// An AU stream: by its encoding (mu-law, PCM of 8 to 32 bits, float, A-law).
StreamRead auRead(const unsigned char* head, size_t size) {
    if (size < 16) return StreamRead::NotYetKnown;
    const uint32_t encoding = big32(head + 12);
    return (encoding >= 1 && encoding <= 7) || encoding == 27 ? StreamRead::AsItComes : StreamRead::FromCopy;
}

StreamRead readOf(const unsigned char* head, size_t size, bool exact) {
    if (size < 4) return StreamRead::NotYetKnown;
    if (startsWith(head, size, 0, "RIFF")) {
        if (size < 12) return StreamRead::NotYetKnown;
        return startsWith(head, size, 8, "WAVE") ? wavRead(head, size) : StreamRead::FromCopy;
    }
    if (startsWith(head, size, 0, "FORM")) {
        if (size < 12) return StreamRead::NotYetKnown;
        return startsWith(head, size, 8, "AIFF") ? StreamRead::AsItComes : StreamRead::FromCopy;
    }
    if (startsWith(head, size, 0, ".snd")) return auRead(head, size);
    if (startsWith(head, size, 0, "OggS")) return oggRead(head, size, exact);
    return StreamRead::FromCopy;
}

// The first bytes of the kinds a pipe may bring, at offset 0 unless said.
struct Signature {
    size_t at;
    const char* bytes;
    size_t size;
};

constexpr Signature SIGNATURES[] = {
    {0, "RIFF", 4},
    {0, "RF64", 4},
    {0, "BW64", 4},
    {0, "riff\x2e\x91\xcf\x11", 8}, // Wave64
    {0, "FORM", 4},
    {0, ".snd", 4},
    {0, "OggS", 4},
    {0, "fLaC", 4},
    {0, "caff", 4},
    {0, "ID3", 3},
    {4, "ftyp", 4}, // MP4, M4A, MOV, 3GP
    {4, "moov", 4},
    {4, "mdat", 4},
    {4, "free", 4},
    {4, "wide", 4},
    {4, "skip", 4},
    {0, "\x1a\x45\xdf\xa3", 4},                 // Matroska, WebM
    {0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8}, // ASF, WMA
    {0, "FLV\x01", 4},
    {0, "\x00\x00\x01\xba", 4}, // MPEG program stream
    {0, "\x0b\x77", 2},         // AC-3
    {0, "\x7f\xfe\x80\x01", 4}, // DTS
    {0, "#!AMR", 5},
    {0, "wvpk", 4},
    {0, "MAC ", 4},
    {0, "MPCK", 4},
    {0, "MP+", 3},
    {0, "TTA1", 4},
    {0, "DSD ", 4},
    {0, "FRM8", 4},
    {0, "Creative Voice File", 19},
    {0, "nut/multimedia container", 24},
    {0, ".SoX", 4},
    {0, "XoS.", 4},
    {0, "OFR ", 4},
    {0, "ajkg", 4}, // Shorten
    {0, "tBaK", 4},
    {0, "\x06\x0e\x2b\x34", 4}, // MXF
    {0, ".RMF", 4},
    {0, ".ra\xfd", 4},
};

// MPEG audio or ADTS AAC: a frame's sync word, eleven bits set.
bool mpegAudioSync(const unsigned char* head, size_t size) {
    return size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

// An MPEG transport stream: its packets of 188 bytes each begin with 0x47.
bool transportStream(const unsigned char* head, size_t size) {
    return size >= 377 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47;
}

// Up to `size` of the bytes waiting in `fd`, left there: -1 with errno set
// when none can be looked at.
ssize_t peek(int fd, bool socket, unsigned char* out, size_t size) {
    if (socket) return recv(fd, out, size, MSG_PEEK | MSG_DONTWAIT);
    // A pipe's bytes, copied into a pipe of our own without being taken.
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    ssize_t n = tee(fd, scratch[1], size, SPLICE_F_NONBLOCK);
    if (n > 0) n = read(scratch[0], out, static_cast<size_t>(n));
    const int saved = errno;
    close(scratch[0]);
    close(scratch[1]);
    errno = saved;
    return n;
}

// The other end has closed: what is there now is all there will be.
bool writerGone(int fd) {
    struct pollfd watched = {fd, POLLIN | POLLRDHUP, 0};
    return poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

} // namespace

StreamRead streamReadOf(const unsigned char* head, size_t size, bool ended, bool exact) {
    const StreamRead read = readOf(head, size, exact);
    return read == StreamRead::NotYetKnown && ended ? StreamRead::FromCopy : read;
}

bool streamKindNamed(const unsigned char* head, size_t size) {
    for (const Signature& sign : SIGNATURES) {
        if (sign.at + sign.size <= size && std::memcmp(head + sign.at, sign.bytes, sign.size) == 0) return true;
    }
    return mpegAudioSync(head, size) || transportStream(head, size);
}

StreamRead howToReadStream(int fd, bool exact) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return StreamRead::AsItComes;
    static unsigned char head[PEEK_BYTES];
    for (;;) {
        const int ready = waitForFd(fd, false, -1);
        if (ready == 0) return StreamRead::NotYetKnown; // a stop request
        if (ready < 0) return StreamRead::AsItComes;    // as the reads would have it
        const bool gone = writerGone(fd);
        const ssize_t n = peek(fd, S_ISSOCK(info.st_mode), head, sizeof head);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return StreamRead::AsItComes;
        const size_t size = static_cast<size_t>(n);
        const StreamRead read = streamReadOf(head, size, gone || size == 0 || size == sizeof head, exact);
        if (read != StreamRead::NotYetKnown) return read;
        // More of the first bytes are on their way.
        const struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}
