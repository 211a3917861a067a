// The capture ring: its overflow policy, arrivals, and a consumer on another thread.
#include "platform/capture/sample_ring.h"
#include "platform/machine/card_sample.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A mono 16-bit frame whose card sample is `card`.
int16_t frameFor(uint8_t card) { return static_cast<int16_t>((static_cast<int>(card) - 128) * 256); }

// Writes `count` samples numbered from `first`, each card sample index & 0xFF.
void writeNumbered(SampleRing& ring, uint64_t first, size_t count, Ticks arrival) {
    std::vector<int16_t> frames(count);
    // The mask keeps the low eight bits, so index 256 is written as card sample 0 again. A reader
    // can then work out the expected byte from the index alone.
    for (size_t i = 0; i < count; ++i) frames[i] = frameFor(static_cast<uint8_t>((first + i) & 0xFF));
    ring.writeFrames(frames.data(), count, arrival);
}

// googletest builds a new fixture for each test, so a test owns its ring and no samples carry over
// to the next one. SetUp also resets the ring, and the tests count their indices from 0.
class SampleRingTest : public ::testing::Test {
protected:
    void SetUp() override { ring->reset(); }
    std::unique_ptr<SampleRing> ring = std::make_unique<SampleRing>();
};

TEST_F(SampleRingTest, ConvertsFramesAsTheCardDoes) {
    // The pairs sit at the edges of the 256-wide steps. The conversion divides by 256 rounding
    // down, then adds 128: -257 gives -2 and so 126, while -1 gives -1 and so 127. Rounding toward
    // zero would turn -1 into 128.
    const int16_t frames[] = {-32768, -257, -256, -1, 0, 255, 256, 32767};
    const uint8_t expected[] = {0, 126, 127, 127, 128, 128, 129, 255};
    ring->writeFrames(frames, 8, 1);
    for (uint64_t i = 0; i < 8; ++i) {
        uint8_t s = 0;
        ASSERT_TRUE(ring->readAt(i, s));
        EXPECT_EQ(s, expected[i]) << "frame " << frames[i];
        // The gain reads the same sample before the conversion.
        int16_t wide = 1;
        ASSERT_TRUE(ring->readWideAt(i, wide));
        EXPECT_EQ(wide, frames[i]);
    }
    int16_t wide = 0;
    EXPECT_FALSE(ring->readWideAt(8, wide)) << "not written yet";
}

TEST_F(SampleRingTest, FramesOfSeveralChannelsAreMixedToTheirMean) {
    // Stereo (-1, 0) is -1 (rounded down), card sample 127; three channels too.
    const int16_t stereo[] = {-1, 0, 1000, 3000, -32768, 32767};
    // The count is in frames, not in values: six values in two channels are three frames, and they
    // take up three indices of the ring.
    ring->writeFrames(stereo, 3, 2, 1);
    const int16_t three[] = {300, 600, 900};
    ring->writeFrames(three, 1, 3, 2);
    // The sums are -1, 4000, -1 and 1800. Halving -1 rounds down to -1, and 1800 over three
    // channels is 600.
    const int16_t expected[] = {-1, 2000, -1, 600};
    for (uint64_t i = 0; i < 4; ++i) {
        // Starts at a value that is not among the expected ones, so a read that reports success
        // without storing anything fails the comparison.
        int16_t wide = 1;
        ASSERT_TRUE(ring->readWideAt(i, wide));
        EXPECT_EQ(wide, expected[i]) << "frame " << i;
    }
    uint8_t card = 0;
    ASSERT_TRUE(ring->readAt(0, card));
    EXPECT_EQ(card, 127);
}

TEST_F(SampleRingTest, HandsOverEverySampleInOrder) {
    // Five periods of 512 make 2560 samples, which must all still be in the ring for the loop
    // below to read from index 0.
    for (uint64_t p = 0; p < 5; ++p) writeNumbered(*ring, p * 512, 512, 100 + p);
    EXPECT_EQ(ring->written(), 5u * 512);
    uint8_t s = 0;
    for (uint64_t i = 0; i < ring->written(); ++i) {
        ASSERT_TRUE(ring->readAt(i, s));
        ASSERT_EQ(s, i & 0xFF);
    }
    EXPECT_FALSE(ring->readAt(ring->written(), s)) << "not written yet";
    EXPECT_EQ(ring->overwritten(), 0u);
}

TEST_F(SampleRingTest, OverflowOverwritesTheOldestAndCountsWhatWasUnread) {
    const size_t extra = 100;
    writeNumbered(*ring, 0, SampleRing::CAPACITY, 1);
    writeNumbered(*ring, SampleRing::CAPACITY, extra, 2);
    // After CAPACITY + 100 samples the first 100 indices are gone, so 100 is the first one that
    // can still be read.
    EXPECT_EQ(ring->oldest(), extra);
    uint8_t s = 0;
    EXPECT_FALSE(ring->readAt(extra - 1, s)) << "the oldest samples are gone";
    ASSERT_TRUE(ring->readAt(extra, s));
    EXPECT_EQ(s, extra & 0xFF);
    ASSERT_TRUE(ring->readAt(SampleRing::CAPACITY + extra - 1, s)) << "the newest are kept";
    EXPECT_EQ(s, (SampleRing::CAPACITY + extra - 1) & 0xFF);
    // Nothing has been marked as read yet, so all 100 overwritten samples count as lost.
    EXPECT_EQ(ring->overwritten(), extra);

    // Samples the consumer has read do not count as lost when overwritten.
    ring->markRead(SampleRing::CAPACITY + extra);
    // This overwrites indices 100 to 1099, which lie below the read mark, so the count must stay
    // at 100.
    writeNumbered(*ring, SampleRing::CAPACITY + extra, 1000, 3);
    EXPECT_EQ(ring->overwritten(), extra);
}

TEST_F(SampleRingTest, ALappedConsumerSkipsToTheNewestPeriod) {
    const uint64_t period = 512;
    for (uint64_t written = 0; written < 3 * SampleRing::CAPACITY; written += period) {
        writeNumbered(*ring, written, period, 1);
    }
    const uint64_t h = ring->written();
    uint8_t s = 0;
    EXPECT_FALSE(ring->readAt(0, s));
    // A cursor at 0 lies far behind the oldest sample, so the index jumps to the start of the last
    // whole period instead of to the oldest sample.
    const uint64_t n = captureReadIndex(0, h, period);
    EXPECT_EQ(n, h - period);
    ASSERT_TRUE(ring->readAt(n, s));
    EXPECT_EQ(s, n & 0xFF);
}

TEST_F(SampleRingTest, RemembersWhenEachPeriodArrived) {
    writeNumbered(*ring, 0, 512, 1000);
    // A shorter period in the middle shows that arrivals are found by sample range, not by
    // dividing the index by a fixed period: 512 to 767 belong to this write.
    writeNumbered(*ring, 512, 256, 2000);
    writeNumbered(*ring, 768, 512, 3000);
    EXPECT_EQ(ring->arrivalOf(0), 1000u);
    EXPECT_EQ(ring->arrivalOf(511), 1000u);
    EXPECT_EQ(ring->arrivalOf(512), 2000u);
    EXPECT_EQ(ring->arrivalOf(1279), 3000u);
    EXPECT_EQ(ring->arrivalOf(1280), 0u) << "not arrived yet";
}

TEST_F(SampleRingTest, ArrivalsOlderThanTheLogGiveTheOldestRemembered) {
    // Period p arrives at 1 + p. With ten more periods than the log holds, arrivals 1 to 10 are
    // forgotten and 11 is the oldest left, which is the answer for index 0.
    for (uint64_t p = 0; p < SampleRing::ARRIVALS + 10; ++p) writeNumbered(*ring, p * 64, 64, 1 + p);
    EXPECT_EQ(ring->arrivalOf(0), 11u);
    EXPECT_EQ(ring->arrivalOf((SampleRing::ARRIVALS + 9) * 64), SampleRing::ARRIVALS + 10);
}

// The callback and the conversion on two threads: whatever the consumer reads
// is the sample written at that index, and its indices only go forward.
TEST_F(SampleRingTest, ConsumerOnAnotherThreadReadsOnlyWhatWasWrittenThere) {
    const uint64_t period = 512;
    const uint64_t total = 40 * SampleRing::CAPACITY;
    std::thread producer([&] {
        std::vector<int16_t> frames(period);
        for (uint64_t first = 0; first < total; first += period) {
            for (uint64_t i = 0; i < period; ++i) frames[i] = frameFor(static_cast<uint8_t>((first + i) & 0xFF));
            ring->writeFrames(frames.data(), period, first + 1);
        }
    });
    uint64_t cursor = 0;
    uint64_t reads = 0;
    while (cursor < total) {
        uint64_t n = captureReadIndex(cursor, ring->written(), period);
        // The producer may write between the calls to written() and oldest(), so the chosen index
        // can already be overwritten and is moved up.
        if (n < ring->oldest()) n = ring->oldest();
        uint8_t s = 0;
        // The read can still fail, because nothing has been written yet or the producer has just
        // passed this index. The cursor stays put and the loop tries again with fresh counts.
        if (!ring->readAt(n, s)) continue;
        ASSERT_EQ(s, n & 0xFF) << "index " << n;
        ASSERT_GE(n, cursor);
        cursor = n + 1;
        ring->markRead(cursor);
        ++reads;
    }
    producer.join();
    // The cursor may skip samples, so the number of reads depends on how the threads are scheduled
    // and only its being above zero can be checked.
    EXPECT_GT(reads, 0u);
}

} // namespace
