// The copy of a piped input that a recording with sound reads: only what the
// recording uses, and never more than its limit.
#include "platform/media/input_spool.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

void putLittle32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

uint32_t little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A WAV header for 8-bit mono at 8000 Hz whose sound data is `dataBytes` long
// (0xFFFFFFFF: not known, as a program writing to a pipe puts it).
std::string wavHeader(uint32_t dataBytes) {
    std::string header = "RIFF____WAVEfmt ____" + std::string(16, '\0') + "LIST____INFOabcd" + "data____";
    putLittle32(header, 4, dataBytes == 0xFFFFFFFF ? dataBytes : dataBytes + 36 + 16);
    putLittle32(header, 16, 16);
    header[20] = 1; // PCM
    header[22] = 1; // one channel
    putLittle32(header, 24, 8000);
    putLittle32(header, 28, 8000); // bytes a second
    header[32] = 1;
    header[34] = 8;
    putLittle32(header, 40, 8);
    putLittle32(header, header.size() - 4, dataBytes);
    return header;
}

// A pipe's read end as a name (/dev/fd/N), its writer a child that sends
// `head`, then `body` bytes (or for ever, when body is -1) and stops.
struct Writer {
    std::string name;
    pid_t pid = -1;
    int readEnd = -1;
    Writer(const std::string& head, long long body) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (write(fds[1], head.data(), head.size()) != static_cast<ssize_t>(head.size())) _exit(1);
            static char block[65536];
            for (long long sent = 0; body < 0 || sent < body;) {
                const size_t n =
                    body < 0 ? sizeof block : static_cast<size_t>(std::min<long long>(sizeof block, body - sent));
                const ssize_t w = write(fds[1], block, n);
                if (w <= 0) _exit(0);
                sent += w;
            }
            _exit(0);
        }
        close(fds[1]);
        readEnd = fds[0];
        name = "/dev/fd/" + std::to_string(readEnd);
    }
    ~Writer() {
        close(readEnd);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InputSpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        oldTmp = old != nullptr ? old : "";
        hadTmp = old != nullptr;
        setenv("TMPDIR", scratch.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp) {
            setenv("TMPDIR", oldTmp.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ScratchDir scratch;
    std::string oldTmp;
    bool hadTmp = false;
};

// With a known number of frames, a WAV stream is copied as far as they reach
// and a few seconds more, and the copy's header says how long it is; without
// one, or for a stream that says nothing of its byte rate, the whole stream.
TEST_F(InputSpoolTest, AWavStreamIsCopiedAsFarAsTheRecordingReaches) {
    const struct {
        const char* what;
        uint32_t declared;
        long long body;
        int64_t frames;
        size_t copied; // of the data
    } cases[] = {
        {"placeholder length, 1 s of frames", 0xFFFFFFFF, 3000000, 60, 8000 * 4},
        {"real length, 2.5 s of frames", 3000000, 3000000, 150, 8000 * 5},
        {"frames past the end", 20000, 20000, 600, 20000},
        {"no frame limit", 0xFFFFFFFF, 100000, -1, 100000},
    };
    for (const auto& c : cases) {
        const std::string header = wavHeader(c.declared);
        Writer writer(header, c.body);
        std::string copy, error;
        ASSERT_TRUE(spoolInput(writer.name, c.frames, 1ull << 30, copy, error)) << c.what << ": " << error;
        const std::string bytes = contents(copy);
        EXPECT_EQ(bytes.size(), header.size() + c.copied) << c.what;
        EXPECT_EQ(spooledFrom(copy), writer.name) << c.what;
        const uint32_t data = little32(bytes, header.size() - 4);
        if (c.declared != 0xFFFFFFFF || bytes.size() < header.size() + static_cast<size_t>(c.body)) {
            // Cut short by us: the header holds no promise the copy breaks.
            EXPECT_LE(data, c.copied) << c.what;
            EXPECT_EQ(little32(bytes, 4), bytes.size() - 8) << c.what;
        } else {
            EXPECT_EQ(data, c.declared) << c.what;
        }
    }
}

// A FLAC of a minute of noise at 8000 Hz (which hardly shrinks).
std::string noiseFlac(const std::string& path) {
    SF_INFO info = {};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "";
    std::vector<short> noise(8000 * 60);
    uint32_t seed = 7;
    for (short& sample : noise) {
        seed = seed * 1103515245u + 12345u;
        sample = static_cast<short>(seed >> 16);
    }
    sf_write_short(file, noise.data(), static_cast<sf_count_t>(noise.size()));
    sf_close(file);
    const std::string bytes = contents(path);
    std::remove(path.c_str());
    return bytes;
}

// A kind libsndfile knows that is no WAV: copied as far as its samples
// could reach as 32-bit PCM, a little more, not to its end.
TEST_F(InputSpoolTest, AnotherKnownKindIsCopiedAsFarAsItsSamplesCouldReach) {
    const std::string bytes = noiseFlac(scratch.file("noise.flac"));
    ASSERT_FALSE(bytes.empty());
    Writer writer(bytes, 0);
    std::string copy, error;
    ASSERT_TRUE(spoolInput(writer.name, 60, 1ull << 30, copy, error)) << error;
    // 4 s of 4-byte samples and an eighth, after the first 64 KiB looked at.
    const size_t copied = contents(copy).size();
    EXPECT_GE(copied, 65536u + 144000u);
    EXPECT_LT(copied, 2 * 65536u + 144000u);
    EXPECT_LT(copied, bytes.size());
}

// An endless stream stops at the limit with a message that says what the
// limit is and what to do, as far as the options given and the stream's
// kind allow (a part of it only where its kind says how long a part is);
// one whose first bytes are of no sound format is refused at them. Nothing
// is left behind.
TEST_F(InputSpoolTest, AStreamLongerThanTheLimitIsRefused) {
    const std::string flac = noiseFlac(scratch.file("noise.flac"));
    ASSERT_FALSE(flac.empty());
    const struct {
        const char* what;
        std::string head;
        int64_t frames;
        bool recording; // else read from its copy
        const char* says;
        const char* saysNot;
    } cases[] = {
        {"an endless WAV, no frame limit", wavHeader(0xFFFFFFFF), -1, true,
         "3 MiB its copy in %s may take (a recording with sound keeps one; give --frames or --to to record a part",
         nullptr},
        {"a FLAC, more frames than the limit holds", flac, 1000000, true,
         "keeps one; give fewer frames, or give it as a file)", "--frames"},
        {"a FLAC without its rate, a frame limit", "fLaC", 60, true,
         "keeps one, and its kind does not say how much of it a part takes; give it as a file)", "--frames"},
        {"read from a copy, no frame limit", "fLaC", -1, false,
         "read from a copy, and its kind does not say how much of it a part takes; give it as a file)", "--frames"},
        {"read from a copy, a WAV", wavHeader(0xFFFFFFFF), -1, false,
         "read from a copy; give --frames to read a part of it, or give it as a file)", nullptr},
        {"no sound, a frame limit", "", 60, true,
         "its first 64 KiB are of no sound format known (WAV, FLAC, Ogg, MP3, M4A, ...); if ffmpeg reads it, save it "
         "to a file and give that name to --input",
         "longer than"},
        {"no sound, read from a copy", std::string(100, 'x'), -1, false, "its first 64 KiB are of no sound format",
         "longer than"},
    };
    for (const auto& c : cases) {
        Writer writer(c.head, -1);
        std::string copy, error;
        const bool copied = c.recording ? spoolInput(writer.name, c.frames, 3u << 20, copy, error)
                                        : spoolStream(writer.readEnd, "-", c.frames, 3u << 20, copy, error);
        EXPECT_FALSE(copied) << c.what;
        std::string says = c.says;
        const size_t folder = says.find("%s");
        if (folder != std::string::npos) says.replace(folder, 2, scratch.path());
        EXPECT_NE(error.find(says), std::string::npos) << c.what << ": " << error;
        if (c.saysNot != nullptr) {
            EXPECT_EQ(error.find(c.saysNot), std::string::npos) << c.what << ": " << error;
        }
        EXPECT_EQ(error.rfind(c.recording ? "cannot read input /dev/fd/" : "cannot read input standard input: ", 0), 0u)
            << error;
        EXPECT_TRUE(scratch.entries().empty()) << c.what << ": left " << scratch.entries().front();
    }
}

// A stream that ends before its first bytes could tell is copied whole, for
// the readers to say what it is.
TEST_F(InputSpoolTest, AShortStreamOfNoKnownKindIsCopiedWhole) {
    Writer writer("not sound", 1000);
    std::string copy, error;
    ASSERT_TRUE(spoolInput(writer.name, 60, 3u << 20, copy, error)) << error;
    EXPECT_EQ(contents(copy).size(), 1009u);
}

} // namespace
