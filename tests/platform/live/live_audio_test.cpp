// The live input's SDL-free parts: where a conversion reads, the latency
// histogram, the heard frame and a recording's track.
#include "platform/live/live_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the arithmetic behind live sound with plain numbers in place of a device. Most of the
// functions get everything as arguments, but the latency notes gather in state shared by the whole
// process, so their test resets it before and after. Times are in nanoseconds, positions in
// samples or frames.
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
    // The expected sizes are a hundredth of the rate, raised to a power of two. 8000 shows that it
    // goes up and not to the nearest: 80 becomes 128, though 64 is closer.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {48000, 512}, {44100, 512}, {96000, 1024}, {192000, 2048}, {22050, 256}, {8000, 128}, {100, 1},
    };
    for (auto [rate, samples] : cases) EXPECT_EQ(capturePeriodSamples(rate), samples) << rate;
}

TEST(LatencyHistogramTest, MedianAndP99AtTheMiddleOfTheirBins) {
    auto h = std::make_unique<LatencyHistogram>();
    h->reset();
    EXPECT_EQ(h->quantileMs(0.5), 0.0);
    for (int ms = 1; ms <= 100; ++ms) h->add(static_cast<Ticks>(ms) * 1000000);
    EXPECT_EQ(h->count(), 100u);
    // Bins are 0.1 ms wide and a quantile reports the middle of its bin. The 50th of the 100
    // values is 50 ms, which lies in the bin from 50.0 to 50.1, hence 50.05.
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
    // The three latencies are 4, 6 and 7 ms, so the median is the bin of 6 and the p99 that of 7.
    // Had the sample from 15 ms replaced the one from 20, the frame at 26 ms would have counted as
    // 11.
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
    // An anchor holds the frame heard at a time, that time, and the limit. At 80 ms, 30 ms past
    // the anchor, frame 100 + 30 = 130 is heard; at 500 ms the sum is 550, held at 164.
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
    // 1000000000 / 44100 is about 22675.7. At tick 22675 frame 0 would still be heard, so rounding
    // down would break the round trip checked next.
    EXPECT_EQ(frameDueAt({0, 0, 10}, 1, 44100), 22676u) << "1/44100 s, rounded up";
    EXPECT_EQ(heardFrameAt({0, 0, INT64_MAX}, frameDueAt({0, 0, INT64_MAX}, 1, 44100), 44100), 1);
}

} // namespace

TEST(FitTrackTest, SoundAfterAGapGetsItsSilenceAndABacklogLosesItsOldest) {
    // Written plus waiting is compared with due. After the gap, 4800 + 512 = 5312 against 53312
    // gives 48000 of silence. Past the tolerance the whole difference is made up, 2401 and not 1.
    // With nothing waiting no silence is added, even when 4800 short, and no more can be dropped
    // than is waiting: 100, though the track is 47300 ahead.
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
