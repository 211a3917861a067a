// A WAV whose list libsndfile would walk backwards (and so for ever) is
// refused before libsndfile opens it; lists it walks through, damaged or
// not, are left to it.
#include "platform/media/wav_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/audio_file.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, const char* text) { b.insert(b.end(), text, text + 4); }
void put32(Bytes& b, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i)));
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const char* t) {
    Bytes b;
    put(b, t);
    return b;
}
Bytes word(uint32_t v, bool big = false) {
    Bytes b;
    put32(b, v, big);
    return b;
}
// A part: its marker, its length, and as many bytes as given.
Bytes part(const char* marker, uint32_t length, size_t bytes) {
    return text(marker) + word(length) + Bytes(bytes, 'x');
}
// A part whose length would step the walk 8 bytes back.
Bytes backwards(const char* marker = "zzzz") { return text(marker) + word(0xFFFFFFF8u); }

// A mono 8 kHz 16-bit WAV: a chunk (LIST unless said) of the bytes given,
// declared as long as they are unless said, then a short data chunk.
Bytes wav(const Bytes& list, const char* kind = "LIST", long declared = -1) {
    Bytes b = text("RIFF") + word(0) + text("WAVE") + text("fmt ") + word(16) +
              Bytes{1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0};
    b = b + text(kind) + word(declared < 0 ? static_cast<uint32_t>(list.size()) : static_cast<uint32_t>(declared)) +
        list;
    if (list.size() & 1) b.push_back(0);
    b = b + text("data") + word(8) + Bytes(8, 0);
    const Bytes riff = word(static_cast<uint32_t>(b.size() - 8));
    std::copy(riff.begin(), riff.end(), b.begin() + 4);
    return b;
}

// The same file big-endian (RIFX): the chunks' lengths and the format's
// fields turned round; the list's own lengths are given big-endian.
Bytes bigEndian(const Bytes& list) {
    Bytes b = wav(list);
    b[3] = 'X';
    const std::pair<size_t, size_t> fields[] = {{4, 4},  {16, 4}, {20, 2}, {22, 2}, {24, 4},
                                                {28, 4}, {32, 2}, {34, 2}, {40, 4}, {b.size() - 12, 4}};
    for (const auto& [at, n] : fields)
        std::reverse(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    return b;
}

TEST(WavListsTest, OnlyWalksThatGoBackwardsAreRefused) {
    struct Case {
        const char* what;
        Bytes file;
        bool whole;
    };
    // An ID3 tag of 10 + 20 bytes in front of the RIFF header.
    const Bytes id3 = Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20} + Bytes(20, 0);
    // Behind a tag, a RIFF header whose end lies inside the list's own
    // header: the chunks before the list are read, and libsndfile's bound
    // for the list (that end less the list's place, 2 bytes short of zero)
    // wraps to nearly 4 GiB. A part too long for the list's 12 bytes then
    // passes, and the step back after it is taken. Through memory the place
    // counts the tag's 30 bytes: the list's header is at 66, the end at 72.
    Bytes riffEndsInList = id3 + wav(text("INFO") + part("yyyy", 16, 16) + backwards(), "LIST", 12);
    const Bytes riffLength = word(72 - 8);
    std::copy(riffLength.begin(), riffLength.end(), riffEndsInList.begin() + static_cast<long>(id3.size()) + 4);
    const Case cases[] = {
        {"a list of text", wav(text("INFO") + part("INAM", 4, 4)), true},
        {"an empty list", wav({}), true},
        {"a text part longer than its list (the walk stops there)", wav(text("INFO") + part("INAM", 0xFFFFFFF8u, 4)),
         true},
        {"a part one byte past its list", wav(text("INFO") + part("INAM", 5, 5), "LIST", 16), true},
        {"a list cut short by the file's end", wav(text("INFO") + part("INAM", 56, 4), "LIST", 72), true},
        {"an unknown part that steps back", wav(text("INFO") + backwards()), false},
        {"the list type itself read as a part", wav(backwards("\0\0\0\1") + Bytes(8, 0)), false},
        {"a step back after an odd length rounded up", wav(text("INFO") + part("zzzz", 1, 2) + backwards()), false},
        {"a step back whose length lies past the list's end", wav(text("INFO") + backwards(), "LIST", 10), false},
        {"a bare INFO chunk that steps back", wav(backwards() + Bytes(8, 0), "INFO"), false},
        {"a step back behind an ID3 tag", id3 + wav(text("INFO") + backwards()), false},
        {"a step of 2 GiB behind a tag, where the RIFF header ends in the list's header", riffEndsInList, false},
        {"a step back behind an ID3 tag shorter than the 12 bytes read for it",
         Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0} + wav(text("INFO") + backwards()), false},
        {"a step back after a label", wav(text("adtl") + part("labl", 8, 8) + backwards()), false},
        {"a label with nothing past its cue ends the walk", wav(text("adtl") + part("labl", 4, 4) + backwards()), true},
        {"an exif block reads what follows as its own", wav(text("exif") + backwards()), true},
        {"a step back after an exif block cut off by a long comment",
         wav(text("exif") + part("eucm", 5000, 0) + backwards()), false},
        {"data inside a list ends it", wav(text("adtl") + text("data") + backwards()), true},
        {"a display part ends the walk", wav(text("INFO") + part("DISP", 4, 4) + backwards()), true},
        {"a big-endian file", bigEndian(text("INFO") + text("INAM") + word(4, true) + Bytes(4, 'x')), true},
        {"a big-endian part that steps back", bigEndian(text("INFO") + text("zzzz") + word(0xFFFFFFF8u, true)), false},
        {"a list inside another's text is looked at too",
         wav(text("INFO") + part("ICMT", 16, 0) + text("LIST") + word(16) + backwards()), false},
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

TEST(WavListsTest, AFileOfNothingButListsIsGivenUpOnInTime) {
    Bytes lists;
    for (int i = 0; i < 16384; ++i) put(lists, "INFO");
    const Bytes file = wav(lists);
    std::string why;
    EXPECT_FALSE(wavListsAreWhole(file.data(), file.size(), why));
    EXPECT_NE(why.find("more lists than"), std::string::npos) << why;
}

TEST(WavListsTest, AFileThatWouldHangLibsndfileIsRefusedByNameAndInMemory) {
    ScratchDir scratch;
    const Bytes bad = wav(text("INFO") + backwards());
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
