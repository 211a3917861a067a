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
