// A WAV whose LIST part runs past the list's end is refused before libsndfile
// walks it (libsndfile's own walk goes backwards for ever on such a file).
#include "platform/media/wav_lists.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/media/audio_file.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, const char* text) { b.insert(b.end(), text, text + 4); }
void put32(Bytes& b, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i)));
}

// A mono 8 kHz 16-bit WAV with LIST (its bytes as given) before a short data
// chunk; the RIFF size is left as the file's.
Bytes wavWithList(const Bytes& list, uint32_t listSize, bool withData = true) {
    Bytes b;
    put(b, "RIFF");
    put32(b, 0);
    put(b, "WAVE");
    put(b, "fmt ");
    put32(b, 16);
    for (uint8_t x : {1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0}) b.push_back(x);
    put(b, "LIST");
    put32(b, listSize);
    b.insert(b.end(), list.begin(), list.end());
    if (withData) {
        put(b, "data");
        put32(b, 8);
        for (int i = 0; i < 8; ++i) b.push_back(0);
    }
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
}

Bytes infoList(uint32_t partLength, size_t partBytes) {
    Bytes l;
    put(l, "INFO");
    put(l, "INAM");
    put32(l, partLength);
    l.insert(l.end(), partBytes, 'x');
    return l;
}

TEST(WavListsTest, PartsRunningPastTheListAreRefusedAndOthersPass) {
    struct Case {
        const char* what;
        Bytes file;
        bool whole;
    };
    Bytes unknownMarker; // the list type is no marker libsndfile knows, so it reads a length after it
    for (uint8_t x : {0, 0, 0, 1}) unknownMarker.push_back(x);
    put32(unknownMarker, 0xFFFFFFF8u);
    // The same sound list in a big-endian file: the sizes of fmt (at 16) and
    // LIST (at 40) and the part's length (at 52) turned round.
    Bytes riffx = wavWithList(infoList(4, 4), 16);
    riffx[3] = 'X';
    for (size_t at : {16u, 40u, 52u}) {
        std::swap(riffx[at], riffx[at + 3]);
        std::swap(riffx[at + 1], riffx[at + 2]);
    }
    Bytes riffxBad = riffx;
    riffxBad[52] = 0x01; // 0x01000004 bytes long
    const Case cases[] = {
        {"a sound list", wavWithList(infoList(4, 4), 16), true},
        {"an empty list", wavWithList({}, 0), true},
        {"a part longer than its list", wavWithList(infoList(0xFFFFFFF8u, 4), 16), false},
        {"a part one byte past its list", wavWithList(infoList(5, 5), 16), false},
        {"a list type read as a part", wavWithList(unknownMarker, 255, false), false},
        {"a list cut short by the file's end", wavWithList(infoList(56, 4), 72, false), true},
        {"a big-endian file", riffx, true},
        {"a big-endian part longer than its list", riffxBad, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(wavListsAreWhole(c.file.data(), c.file.size(), why), c.whole) << c.what;
        EXPECT_EQ(why.empty(), c.whole) << c.what;
    }
    const Bytes notWav = {'f', 'L', 'a', 'C', 0, 0, 0, 0};
    std::string why;
    EXPECT_TRUE(wavListsAreWhole(notWav.data(), notWav.size(), why));
}

TEST(WavListsTest, TheFileThatHungLibsndfileIsRefusedByName) {
    ScratchDir scratch;
    const Bytes bad = wavWithList(infoList(0xFFFFFFF8u, 4), 16);
    const std::string path = scratch.path() + "/bad.wav";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bad.data(), 1, bad.size(), out);
    std::fclose(out);

    AudioFile file;
    std::string error;
    EXPECT_FALSE(file.open(path, error));
    EXPECT_NE(error.find("LIST chunk is damaged"), std::string::npos) << error;
    EXPECT_FALSE(file.openMemory(bad.data(), bad.size(), error));
    EXPECT_NE(error.find("LIST chunk is damaged"), std::string::npos) << error;
}

} // namespace
