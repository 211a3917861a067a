// The live input's SDL-free parts: the capture ring and its overflow policy,
// where a conversion reads, device choice by name, the latency histogram.
#include "platform/live/live_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A mono 16-bit frame whose card sample is `card`.
int16_t frameFor(uint8_t card) { return static_cast<int16_t>((static_cast<int>(card) - 128) * 256); }

// Writes `count` samples numbered from `first`, each card sample index & 0xFF.
void writeNumbered(SampleRing& ring, uint64_t first, size_t count, Ticks arrival) {
    std::vector<int16_t> frames(count);
    for (size_t i = 0; i < count; ++i) frames[i] = frameFor(static_cast<uint8_t>((first + i) & 0xFF));
    ring.writeFrames(frames.data(), count, arrival);
}

class SampleRingTest : public ::testing::Test {
protected:
    void SetUp() override { ring->reset(); }
    std::unique_ptr<SampleRing> ring = std::make_unique<SampleRing>();
};

TEST_F(SampleRingTest, ConvertsFramesAsTheCardDoes) {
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
    ring->writeFrames(stereo, 3, 2, 1);
    const int16_t three[] = {300, 600, 900};
    ring->writeFrames(three, 1, 3, 2);
    const int16_t expected[] = {-1, 2000, -1, 600};
    for (uint64_t i = 0; i < 4; ++i) {
        int16_t wide = 1;
        ASSERT_TRUE(ring->readWideAt(i, wide));
        EXPECT_EQ(wide, expected[i]) << "frame " << i;
    }
    uint8_t card = 0;
    ASSERT_TRUE(ring->readAt(0, card));
    EXPECT_EQ(card, 127);
}

TEST_F(SampleRingTest, HandsOverEverySampleInOrder) {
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
    EXPECT_EQ(ring->oldest(), extra);
    uint8_t s = 0;
    EXPECT_FALSE(ring->readAt(extra - 1, s)) << "the oldest samples are gone";
    ASSERT_TRUE(ring->readAt(extra, s));
    EXPECT_EQ(s, extra & 0xFF);
    ASSERT_TRUE(ring->readAt(SampleRing::CAPACITY + extra - 1, s)) << "the newest are kept";
    EXPECT_EQ(s, (SampleRing::CAPACITY + extra - 1) & 0xFF);
    EXPECT_EQ(ring->overwritten(), extra);

    // Samples the consumer has read do not count as lost when overwritten.
    ring->markRead(SampleRing::CAPACITY + extra);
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
    const uint64_t n = captureReadIndex(0, h, period);
    EXPECT_EQ(n, h - period);
    ASSERT_TRUE(ring->readAt(n, s));
    EXPECT_EQ(s, n & 0xFF);
}

TEST_F(SampleRingTest, RemembersWhenEachPeriodArrived) {
    writeNumbered(*ring, 0, 512, 1000);
    writeNumbered(*ring, 512, 256, 2000);
    writeNumbered(*ring, 768, 512, 3000);
    EXPECT_EQ(ring->arrivalOf(0), 1000u);
    EXPECT_EQ(ring->arrivalOf(511), 1000u);
    EXPECT_EQ(ring->arrivalOf(512), 2000u);
    EXPECT_EQ(ring->arrivalOf(1279), 3000u);
    EXPECT_EQ(ring->arrivalOf(1280), 0u) << "not arrived yet";
}

TEST_F(SampleRingTest, ArrivalsOlderThanTheLogGiveTheOldestRemembered) {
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
        if (n < ring->oldest()) n = ring->oldest();
        uint8_t s = 0;
        if (!ring->readAt(n, s)) continue;
        ASSERT_EQ(s, n & 0xFF) << "index " << n;
        ASSERT_GE(n, cursor);
        cursor = n + 1;
        ring->markRead(cursor);
        ++reads;
    }
    producer.join();
    EXPECT_GT(reads, 0u);
}

TEST(CaptureReadIndexTest, InOrderUntilMoreThanAPeriodBehind) {
    struct Case {
        uint64_t c, h, expected;
    };
    const Case cases[] = {
        {0, 0, 0},          // nothing yet
        {100, 100, 100},    // caught up: the caller waits
        {0, 512, 0},        // a period behind: still in order
        {0, 513, 1},        // further: the newest period
        {10, 5000, 4488},   // far behind
        {4000, 4100, 4000}, // mid-period
    };
    for (const Case& k : cases) EXPECT_EQ(captureReadIndex(k.c, k.h, 512), k.expected) << k.c << " " << k.h;
}

TEST(CapturePeriodTest, AboutTenMillisecondsAsAPowerOfTwo) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {48000, 512}, {44100, 512}, {96000, 1024}, {192000, 2048}, {22050, 256}, {8000, 128}, {100, 1},
    };
    for (auto [rate, samples] : cases) EXPECT_EQ(capturePeriodSamples(rate), samples) << rate;
}

TEST(MatchDeviceTest, ExactNameOrUniqueCaseInsensitivePart) {
    const std::vector<std::string> devices = {
        "Built-in Audio Analog Stereo",
        "Monitor of Built-in Audio Analog Stereo",
        "USB Mic",
        "usb mic",
        "USB Mic 2",
        "Webcam",
    };
    struct Case {
        const char* wanted;
        DeviceMatch::Kind kind;
        const char* name;
        size_t candidates;
    };
    const Case cases[] = {
        {"Built-in Audio Analog Stereo", DeviceMatch::Found, "Built-in Audio Analog Stereo", 0},
        {"monitor", DeviceMatch::Found, "Monitor of Built-in Audio Analog Stereo", 0},
        {"WEBCAM", DeviceMatch::Found, "Webcam", 0},
        {"cam", DeviceMatch::Found, "Webcam", 0},
        {"usb mic", DeviceMatch::Found, "usb mic", 0}, // exact beats the others
        {"USB Mic", DeviceMatch::Found, "USB Mic", 0},
        {"Usb Mic", DeviceMatch::Ambiguous, "", 2}, // two differ only in case
        {"mic 2", DeviceMatch::Found, "USB Mic 2", 0},
        {"analog", DeviceMatch::Ambiguous, "", 2},
        {"mic", DeviceMatch::Ambiguous, "", 3},
        {"hdmi", DeviceMatch::Unknown, "", 0},
        {"", DeviceMatch::Unknown, "", 0},
    };
    for (const Case& k : cases) {
        DeviceMatch m = matchDevice(devices, k.wanted);
        EXPECT_EQ(m.kind, k.kind) << k.wanted;
        EXPECT_EQ(m.name, k.name) << k.wanted;
        EXPECT_EQ(m.candidates.size(), k.candidates) << k.wanted;
    }
}

TEST(MatchDeviceTest, IdenticalNamesAreOneDevice) {
    DeviceMatch m = matchDevice({"Line In", "Line In", "Mic"}, "line");
    EXPECT_EQ(m.kind, DeviceMatch::Found);
    EXPECT_EQ(m.name, "Line In");
    EXPECT_EQ(matchDevice({}, "anything").kind, DeviceMatch::Unknown);
}

TEST(LatencyHistogramTest, MedianAndP99AtTheMiddleOfTheirBins) {
    auto h = std::make_unique<LatencyHistogram>();
    h->reset();
    EXPECT_EQ(h->quantileMs(0.5), 0.0);
    for (int ms = 1; ms <= 100; ++ms) h->add(static_cast<Ticks>(ms) * 1000000);
    EXPECT_EQ(h->count(), 100u);
    EXPECT_NEAR(h->quantileMs(0.5), 50.05, 1e-9);
    EXPECT_NEAR(h->quantileMs(0.99), 99.05, 1e-9);
    EXPECT_NEAR(h->quantileMs(1.0), 100.05, 1e-9);
}

TEST(LatencyHistogramTest, ValuesPastTheLastBinLandInIt) {
    auto h = std::make_unique<LatencyHistogram>();
    h->reset();
    h->add(0);
    h->add(3600ull * 1000000000ull);
    EXPECT_NEAR(h->quantileMs(0.5), 0.05, 1e-9);
    EXPECT_NEAR(h->quantileMs(1.0), (LatencyHistogram::BINS - 0.5) * 0.1, 1e-9);
}

TEST(LiveLatencyTest, FramesCountOnlyOnceASampleWasDrawn) {
    resetLiveLatency();
    noteFramePresented(5000000);
    EXPECT_EQ(liveAudioStatsJson(), "");

    const Ticks ms = 1000000;
    noteSampleDrawn(10 * ms);
    noteFramePresented(14 * ms); // 4 ms
    noteSampleDrawn(0);          // silence: the newest sample stays
    noteSampleDrawn(20 * ms);
    noteSampleDrawn(15 * ms);    // an older sample drawn later changes nothing
    noteFramePresented(26 * ms); // 6 ms
    noteFramePresented(27 * ms); // 7 ms
    EXPECT_EQ(liveAudioStatsJson(), ",\"latency_ms\":{\"median\":6.05,\"p99\":7.05}");
    resetLiveLatency();
    EXPECT_EQ(liveAudioStatsJson(), "");
}

} // namespace

namespace {

TEST(HeardFrameTest, FollowsTheTimeBetweenCallsButNeverPassesWhatTheDeviceWasHanded) {
    const uint32_t rate = 1000; // a frame a millisecond
    const Ticks ms = 1000000;
    struct Case {
        const char* what;
        HeardAnchor anchor;
        Ticks t;
        int64_t heard;
    };
    const Case cases[] = {
        {"at the call", {100, 50 * ms, 164}, 50 * ms, 100},
        {"between calls, with the time", {100, 50 * ms, 164}, 80 * ms, 130},
        {"a late call: held at what was handed", {100, 50 * ms, 164}, 500 * ms, 164},
        {"before the device's first call: nothing is heard", {-40, 10 * ms, -40}, 2000 * ms, -40},
        {"without a device, the clock alone", {0, 10 * ms, INT64_MAX}, 2010 * ms, 2000},
        {"an earlier time", {100, 50 * ms, 164}, 40 * ms, 90},
    };
    for (const Case& c : cases) EXPECT_EQ(heardFrameAt(c.anchor, c.t, rate), c.heard) << c.what;

    // When a frame falls due: the first tick at which it is heard, rounded up.
    const HeardAnchor a = {100, 50 * ms, 164};
    EXPECT_EQ(frameDueAt(a, 130, rate), 80 * ms);
    EXPECT_EQ(frameDueAt(a, 90, rate), 40 * ms);
    EXPECT_EQ(frameDueAt({0, 0, 10}, 1, 44100), 22676u) << "1/44100 s, rounded up";
    EXPECT_EQ(heardFrameAt({0, 0, INT64_MAX}, frameDueAt({0, 0, INT64_MAX}, 1, 44100), 44100), 1);
}

} // namespace

TEST(FitTrackTest, SoundAfterAGapGetsItsSilenceAndABacklogLosesItsOldest) {
    const struct {
        const char* what;
        uint64_t written, waiting, due, tolerance;
        uint64_t silence, dropped;
    } cases[] = {
        {"in step", 4800, 800, 5600, 2400, 0, 0},
        {"nothing came", 4800, 0, 9600, 2400, 0, 0},
        {"a little late, within the tolerance", 4800, 800, 8000, 2400, 0, 0},
        {"a little early, within the tolerance", 4800, 3200, 5600, 2400, 0, 0},
        {"after a gap of a second", 4800, 512, 53312, 2400, 48000, 0},
        {"the first frame's backlog", 0, 48000, 800, 2400, 0, 47200},
        {"more behind than came", 48000, 100, 800, 2400, 0, 100},
        {"just past the tolerance", 4800, 800, 8001, 2400, 2401, 0},
    };
    for (const auto& c : cases) {
        const TrackFit fit = fitTrack(c.written, c.waiting, c.due, c.tolerance);
        EXPECT_EQ(fit.silence, c.silence) << c.what;
        EXPECT_EQ(fit.dropped, c.dropped) << c.what;
    }
}
