// Which streams are read from a pipe as they come, and which from a copy:
// told from their first bytes, which stay in the pipe for the reads to come.
#include "platform/media/stream_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

std::string little(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

std::string big32(uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// A WAV's first bytes: `before` chunks ahead of its format chunk of `tag`.
std::string wav(uint16_t tag, const std::string& before = "") {
    return "RIFF" + little(0xFFFFFFFF, 4) + "WAVE" + before + "fmt " + little(16, 4) + little(tag, 2) + little(1, 2) +
           little(8000, 4) + little(16000, 4) + little(2, 2) + little(16, 2) + "data" + little(0xFFFFFFFF, 4);
}

// An Ogg stream's first page, its first packet beginning with `codec`.
std::string ogg(const std::string& codec) {
    return "OggS" + std::string(22, '\0') + std::string(1, '\x01') + std::string(1, '\x1e') + codec +
           std::string(30, '\0');
}

std::string au(uint32_t encoding) { return ".snd" + big32(24) + big32(0xFFFFFFFF) + big32(encoding) + big32(8000); }

TEST(StreamKindTest, TheFirstBytesTellHowAStreamIsRead) {
    using R = StreamRead;
    const struct {
        const char* what;
        std::string head;
        bool ended;
        R read;     // headless, exact to the step
        R readLive; // in a window
    } cases[] = {
        {"WAV, PCM", wav(1), false, R::AsItComes, R::AsItComes},
        {"WAV, float", wav(3), false, R::AsItComes, R::AsItComes},
        {"WAV, extensible", wav(0xFFFE), false, R::AsItComes, R::AsItComes},
        {"WAV, a list before its format", wav(1, "LIST" + little(5, 4) + "INFOx" + std::string(1, '\0')), false,
         R::AsItComes, R::AsItComes},
        {"WAV, GSM", wav(0x31), false, R::FromCopy, R::FromCopy},
        {"WAV, its format not here yet", wav(1).substr(0, 20), false, R::NotYetKnown, R::NotYetKnown},
        {"WAV cut before its format", wav(1).substr(0, 20), true, R::FromCopy, R::FromCopy},
        {"RIFF that is no WAV", "RIFF" + little(100, 4) + "AVI LIST", false, R::FromCopy, R::FromCopy},
        {"RF64", "RF64" + little(0xFFFFFFFF, 4) + "WAVEds64", false, R::FromCopy, R::FromCopy},
        {"AIFF", "FORM" + big32(100) + "AIFFCOMM", false, R::AsItComes, R::AsItComes},
        {"AIFF-C", "FORM" + big32(100) + "AIFCFVER", false, R::FromCopy, R::FromCopy},
        {"AU, 16-bit PCM", au(3), false, R::AsItComes, R::AsItComes},
        {"AU, G.721", au(23), false, R::FromCopy, R::FromCopy},
        {"Ogg Vorbis", ogg("\x01vorbis"), false, R::FromCopy, R::AsItComes},
        {"Ogg Opus", ogg("OpusHead"), false, R::FromCopy, R::AsItComes},
        {"Ogg FLAC",
         ogg("\x7f"
             "FLAC\x01\x00"),
         false, R::FromCopy, R::FromCopy},
        {"Ogg, its first packet not here yet", ogg("\x01vorbis").substr(0, 30), false, R::NotYetKnown, R::NotYetKnown},
        {"FLAC", "fLaC" + std::string(40, '\0'), false, R::FromCopy, R::FromCopy},
        {"MP3 with a tag", "ID3\x04" + std::string(40, '\0'), false, R::FromCopy, R::FromCopy},
        {"three bytes so far", "RIF", false, R::NotYetKnown, R::NotYetKnown},
        {"three bytes in all", "RIF", true, R::FromCopy, R::FromCopy},
        {"nothing at all", "", true, R::FromCopy, R::FromCopy},
    };
    for (const auto& c : cases) {
        const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
        EXPECT_EQ(streamReadOf(head, c.head.size(), c.ended, true), c.read) << c.what;
        EXPECT_EQ(streamReadOf(head, c.head.size(), c.ended, false), c.readLive) << c.what;
    }
}

// The kinds a stream copied whole may be: what libsndfile and ffmpeg read
// most, told from their first bytes; text, silence or noise are none.
TEST(StreamKindTest, TheFirstBytesNameAKindOfSoundFile) {
    const struct {
        const char* what;
        std::string head;
        bool named;
    } cases[] = {
        {"FLAC", "fLaC" + std::string(40, '\0'), true},
        {"MP3 without a tag", "\xff\xfb\x90\x64" + std::string(40, '\0'), true},
        {"ADTS AAC", "\xff\xf1\x50\x80", true},
        {"M4A", little(32, 4) + "ftypM4A ", true},
        {"Matroska", "\x1a\x45\xdf\xa3\x9f", true},
        {"Wave64", "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb", true},
        {"an MPEG transport stream",
         std::string(1, '\x47') + std::string(187, '\0') + '\x47' + std::string(187, '\0') + '\x47', true},
        {"a transport stream's first packet only", std::string(1, '\x47') + std::string(187, '\0'), false},
        {"zeros", std::string(4096, '\0'), false},
        {"text", "hello, this is no sound at all\n", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streamKindNamed(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()), c.named)
            << c.what;
    }
}

// A pipe is looked at without its bytes being taken: once its first bytes
// have all come (the rest of them a little later), and when its writer is
// gone before they tell. Anything that is no pipe is read as it comes.
TEST(StreamKindTest, APipeIsLookedAtAndKeepsItsBytes) {
    const struct {
        const char* what;
        std::string first, second;
        bool closeAfter;
        StreamRead read;
    } cases[] = {
        {"a WAV in two parts", wav(1).substr(0, 10), wav(1).substr(10), false, StreamRead::AsItComes},
        {"a FLAC", "fLaC", std::string(60, 'x'), false, StreamRead::FromCopy},
        {"a WAV whose writer left early", wav(1).substr(0, 10), "", true, StreamRead::FromCopy},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
        if (c.closeAfter) close(fds[1]);
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (!c.second.empty() && write(fds[1], c.second.data(), c.second.size()) < 0) ADD_FAILURE() << c.what;
        });
        EXPECT_EQ(howToReadStream(fds[0], true), c.read) << c.what;
        later.join();
        const std::string sent = c.first + c.second;
        std::string got(sent.size() + 8, '\0');
        EXPECT_EQ(read(fds[0], &got[0], got.size()), static_cast<ssize_t>(sent.size())) << c.what;
        EXPECT_EQ(got.substr(0, sent.size()), sent) << c.what;
        close(fds[0]);
        if (!c.closeAfter) close(fds[1]);
    }
    EXPECT_EQ(howToReadStream(-1, true), StreamRead::AsItComes);
}

} // namespace
