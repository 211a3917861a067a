// Session files: what is written comes back; a file cut short gives its whole
// blocks; a changed byte, a foreign file or a newer format is refused.
#include "platform/session/session_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

void putVarintTo(std::vector<uint8_t>& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
}

void putU32To(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t crcOf(const uint8_t* data, size_t n, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

// A session file of one block of these records, its checksums right.
std::vector<uint8_t> sessionOf(const std::vector<uint8_t>& records) {
    std::vector<uint8_t> file = {'K', 'S', 'E', 'S', 'S', '\r', '\n', 0x1A, 1, 0, 0, 0};
    putU32To(file, crcOf(file.data(), 12));
    uLongf packedSize = compressBound(static_cast<uLong>(records.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, records.data(), static_cast<uLong>(records.size()));
    const size_t at = file.size();
    putU32To(file, static_cast<uint32_t>(packedSize));
    putU32To(file, static_cast<uint32_t>(records.size()));
    putU32To(file, crcOf(packed.data(), packedSize, crcOf(file.data() + at, 8)));
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    return file;
}

// The info record at `rateHz`, a sound record claiming `samples` of `count`
// packets each `packet`, a frame and the end.
std::vector<uint8_t> soundRecords(uint32_t rateHz, uint64_t samples, size_t count, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> records = {1};
    putVarintTo(records, rateHz);
    putVarintTo(records, 0);
    records.push_back(8);
    putVarintTo(records, samples);
    putVarintTo(records, count * (packet.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        putVarintTo(records, packet.size());
        records.insert(records.end(), packet.begin(), packet.end());
    }
    records.insert(records.end(), {5, 0, 0, 0, 9});
    return records;
}

class SessionFileTest : public ::testing::Test {
protected:
    // A session of two blocks and the end: every kind of record.
    void writeSample() {
        SessionWriter w;
        std::string error;
        ASSERT_TRUE(w.open(path, error)) << error;
        w.setSoundRate(44100);
        const std::string map = "0 0 0\n63 1 2\n";
        w.addMap("clouds.map", reinterpret_cast<const uint8_t*>(map.data()), map.size());
        for (int i = 0; i < 3000; ++i) w.addSample(static_cast<uint8_t>(i * 7));
        w.addKey(10, 'c');
        w.addFrame(12, 0, 1000);
        w.addFrame(12, 1, 16667000);
        w.addSound(tone.data(), tone.size() / 2);
        ASSERT_TRUE(w.flush());
        blockOneEnd = readBytes(path).size();
        for (int i = 0; i < 500; ++i) w.addSample(static_cast<uint8_t>(255 - i));
        w.addKey(4000, 0);
        w.addKey(4000, 0x48);
        w.addShot(1, "shot 1.png");
        w.addStop(4100);
        w.addFrame(4101, 5, 83000000);
        w.addSound(tone.data() + tone.size() / 2, tone.size() - tone.size() / 2);
        ASSERT_TRUE(w.finish(error)) << error;
        bytes = readBytes(path);
    }

    // Half a second of 440 Hz at a rate the track is not coded at.
    static constexpr double RATE = 44100;
    static std::vector<int16_t> toneAt(double rate, size_t n) {
        std::vector<int16_t> samples(n);
        for (size_t i = 0; i < n; ++i)
            samples[i] = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 2 * M_PI * 440 / rate));
        return samples;
    }
    std::vector<int16_t> tone = toneAt(RATE, 22050);
    ScratchDir scratch;
    std::string path = scratch.file("run.session");
    std::vector<uint8_t> bytes;
    size_t blockOneEnd = 0;
};

TEST_F(SessionFileTest, WhatIsWrittenIsRead) {
    writeSample();
    Session s;
    std::string error;
    ASSERT_EQ(readSessionFile(path, s, error), SessionReadOutcome::Read) << error;
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.blocks, 2u);
    EXPECT_EQ(s.bytesUsed, bytes.size());
    EXPECT_EQ(s.soundRateHz, 48000u);
    ASSERT_EQ(s.samples.size(), 3500u);
    EXPECT_EQ(s.samples[1], 7);
    EXPECT_EQ(s.samples[3000], 255);
    ASSERT_EQ(s.keys.size(), 4u);
    EXPECT_EQ(s.keys[0].place, 10u);
    EXPECT_EQ(s.keys[0].byte, 'c');
    EXPECT_EQ(s.keys[2].byte, 0x48);
    EXPECT_TRUE(s.keys[3].stop);
    EXPECT_EQ(s.keys[3].place, 4100u);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[1].frame, 1u);
    EXPECT_EQ(s.frames[1].ns, 16667000u);
    EXPECT_EQ(s.frames[2].place, 4101u);
    ASSERT_EQ(s.shots.size(), 1u);
    EXPECT_EQ(s.shots[0].path, "shot 1.png");
    ASSERT_EQ(s.maps.size(), 1u);
    EXPECT_EQ(s.maps[0].name, "clouds.map");
    EXPECT_EQ(std::string(s.maps[0].bytes.begin(), s.maps[0].bytes.end()), "0 0 0\n63 1 2\n");
    // The tone comes back at 48 kHz, in time (the coder's delay taken off), close to the ideal.
    ASSERT_NEAR(static_cast<double>(s.sound.size()), 22050 * 48000 / RATE, 1.0);
    const std::vector<int16_t> ideal = toneAt(48000, s.sound.size());
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < ideal.size(); ++i) {
        const double want = ideal[i];
        const double got = s.sound[i];
        signal += want * want;
        noise += (got - want) * (got - want);
    }
    EXPECT_LT(noise, signal / 100) << "less than 20 dB from the ideal";
}

// Cut anywhere in the second block: the first block is all there is, said so.
TEST_F(SessionFileTest, AFileCutShortGivesItsWholeBlocks) {
    writeSample();
    for (size_t cut : {blockOneEnd, blockOneEnd + 1, blockOneEnd + 11, blockOneEnd + 12, bytes.size() - 1}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Session s;
        std::string error;
        ASSERT_EQ(readSessionBytes(part, s, error), SessionReadOutcome::Read) << cut << ": " << error;
        EXPECT_FALSE(s.complete) << cut;
        EXPECT_EQ(s.blocks, 1u) << cut;
        EXPECT_EQ(s.bytesUsed, blockOneEnd) << cut;
        EXPECT_EQ(s.samples.size(), 3000u) << cut;
        EXPECT_EQ(s.frames.size(), 2u) << cut;
    }
    // Only the header: nothing to replay, but not damaged.
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 16);
    Session s;
    std::string error;
    ASSERT_EQ(readSessionBytes(header, s, error), SessionReadOutcome::Read) << error;
    EXPECT_EQ(s.blocks, 0u);
    EXPECT_FALSE(s.complete);
}

// Any one byte changed: refused, or (a size that now reads as a cut) fewer
// blocks; never the same session read as whole.
TEST_F(SessionFileTest, OneByteChangedIsNeverTakenForTheSession) {
    writeSample();
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::vector<uint8_t> changed = bytes;
        changed[i] ^= 0x20;
        Session s;
        std::string error;
        if (readSessionBytes(changed, s, error) == SessionReadOutcome::Read) {
            EXPECT_FALSE(s.complete) << "byte " << i;
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // A byte inside a block's data is caught by its checksum.
    std::vector<uint8_t> changed = bytes;
    changed[blockOneEnd + 20] ^= 1;
    Session s;
    std::string error;
    ASSERT_EQ(readSessionBytes(changed, s, error), SessionReadOutcome::Refused);
    EXPECT_NE(error.find("damaged: block 2 at byte " + std::to_string(blockOneEnd)), std::string::npos) << error;
}

TEST_F(SessionFileTest, AForeignFileAndANewerFormatAreRefused) {
    writeSample();
    struct Case {
        std::vector<uint8_t> bytes;
        const char* says;
    };
    std::vector<uint8_t> newer = bytes;
    newer[8] = 7; // format 7, its header checksum made good
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), newer.data(), 12);
    for (size_t i = 0; i < 4; ++i) newer[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    const Case cases[] = {
        {newer, "newer version of the program (session format 7; this one reads format 1)"},
        {std::vector<uint8_t>(png.begin(), png.end()), "not a session file"},
        {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), "not a session file"},
        {{}, "not a session file"},
    };
    for (const Case& c : cases) {
        Session s;
        std::string error;
        EXPECT_EQ(readSessionBytes(c.bytes, s, error), SessionReadOutcome::Refused);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    Session s;
    std::string error;
    EXPECT_EQ(readSessionFile(scratch.file("none"), s, error), SessionReadOutcome::Refused);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A sound record's count of samples is held to what its packets can hold and
// to a day of sound, before anything is decoded: a small file never makes
// the reader decode or keep more than its packets are.
TEST(SessionSoundTest, ASoundTrackIsNoLongerThanItsPacketsHold) {
    const std::vector<uint8_t> none;
    // One byte: a 60 ms frame of nothing (the smallest packet Opus takes).
    const std::vector<uint8_t> tiny = {0x18};
    const struct {
        std::vector<uint8_t> records;
        const char* says; // nullptr: read
    } cases[] = {
        // Empty packets would each be decoded as a lost one, 120 ms of sound.
        {soundRecords(48000, uint64_t{1} << 40, 1000, none), "a sound record holds an empty packet"},
        {soundRecords(48000, uint64_t{1} << 40, 1000, tiny), "claims 1099511627776 samples, more than its 1000"},
        // Within what 20 ms at 48 kHz would hold, not at the track's 8 kHz.
        {soundRecords(8000, 1001 * 160 + 1, 1000, tiny), "more than its 1000 packets of 20 ms hold"},
        {soundRecords(44100, 100, 1000, tiny), "rate (44100 Hz) is not one Opus codes at"},
        {soundRecords(8000, uint64_t{24} * 3600 * 8000 + 1, 24 * 3600 * 50 + 1, tiny), "longer than the 24 hours"},
        // A packet's samples still to come, as a run cut short leaves them.
        {soundRecords(8000, 1001 * 160, 1000, tiny), nullptr},
    };
    for (const auto& c : cases) {
        Session s;
        std::string error;
        const SessionReadOutcome outcome = readSessionBytes(sessionOf(c.records), s, error);
        if (c.says == nullptr) {
            EXPECT_EQ(outcome, SessionReadOutcome::Read) << error;
            EXPECT_LE(s.sound.size(), 1001u * 160);
            continue;
        }
        EXPECT_EQ(outcome, SessionReadOutcome::Refused) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(s.sound.empty()) << c.says;
    }
}

// What is no file is refused at once, never read without end or waited on
// without a writer; a named pipe is read while its writer writes.
TEST_F(SessionFileTest, AStreamIsReadAsItComesAndANonSessionRefusedAtOnce) {
    writeSample();
    const std::string pipe = scratch.file("pipe.session");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        std::FILE* f = std::fopen(pipe.c_str(), "wb");
        if (f == nullptr) return;
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            std::fwrite(bytes.data() + at, 1, std::min<size_t>(1000, bytes.size() - at), f);
            std::fflush(f);
        }
        std::fclose(f);
    });
    Session s;
    std::string error;
    EXPECT_EQ(readSessionFile(pipe, s, error), SessionReadOutcome::Read) << error;
    writer.join();
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.blocks, 2u);

    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {"/dev/zero", "not a session file"},
        {"/dev/null", "not a session file"},
        {scratch.path(), "it is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readSessionFile(c.path, s, error), SessionReadOutcome::Refused) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
}

} // namespace
