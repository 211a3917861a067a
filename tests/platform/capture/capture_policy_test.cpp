// The capture policy: what a conversion does with captured sound, given the
// ring's bounds and the time.
#include "platform/capture/capture_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr Ticks MS = 1000000;
constexpr uint32_t RATE = 48000;
constexpr uint32_t PERIOD = 512;
constexpr Ticks PERIOD_NS = PERIOD * 1000000000ull / RATE; // 10.67 ms

using Step = CapturePolicy::Step;
using Device = CapturePolicy::DeviceAction;

CapturePolicy fresh() {
    CapturePolicy p;
    p.reset(RATE, PERIOD);
    return p;
}

// Puts the cursor at `cursor` (the samples before it read) and forgets the count.
CapturePolicy at(uint64_t cursor) {
    CapturePolicy p = fresh();
    if (cursor > 0) p.took(cursor - 1);
    return p;
}

// The test's own arithmetic: how long `count` samples last at RATE (rounded down).
Ticks ns(uint64_t count, uint32_t rate = RATE) {
    return count / rate * 1000000000ull + count % rate * 1000000000ull / rate;
}

// Periods of PERIOD samples delivered 1 ms after their last sample was
// captured: `count` of them, fed in as the conversions would see them. Sample
// i is then captured at ns(i + 1) and due at ns(i + 1) + 1 ms + the delay.
constexpr Ticks DELIVERY = MS;
constexpr Ticks DELAY = PERIOD_NS + MS; // one period, no lateness, and the margin
constexpr Ticks LATE = 1000000000ull / 60 + PERIOD_NS;

CapturePolicy steady(int count, uint64_t cursor) {
    CapturePolicy p = at(cursor);
    for (int k = 1; k <= count; ++k) {
        const uint64_t head = static_cast<uint64_t>(k) * PERIOD;
        const Ticks arrival = ns(head) + DELIVERY;
        p.next(0, head, arrival, arrival);
    }
    return p;
}

TEST(CapturePolicyTest, WhereTheNextConversionReads) {
    // 20 steady periods: head 10240, the newest arrived at ns(10240) + 1 ms = 214.33 ms.
    constexpr uint64_t HEAD = 20 * PERIOD;
    const Ticks last = ns(HEAD) + DELIVERY;
    const Ticks soon = last + 100000; // 0.1 ms after the newest period
    auto due = [](uint64_t i) { return ns(i + 1) + DELIVERY + DELAY; };
    struct Case {
        const char* what;
        uint64_t cursor, oldest;
        Ticks now;
        Step::Kind kind;
        uint64_t index;  // Read
        Ticks until;     // Wait
        bool forSamples; // Wait
        uint64_t skipped;
    };
    const Case cases[] = {
        {"due: in order", 9000, 0, soon, Step::Read, 9000, 0, false, 0},
        {"due just now", 9000, 0, due(9000), Step::Read, 9000, 0, false, 0},
        {"there before it is due: at once", 10000, 0, soon, Step::Read, 10000, 0, false, 0},
        {"available for less than a frame and a period: still in order", 9000, 0, due(9000) + LATE, Step::Read, 9000, 0,
         false, 0},
        {"fallen behind: the sample due now", 5000, 0, soon, Step::Read,
         (soon - DELIVERY - DELAY) * RATE / 1000000000 - 1, 0, false,
         (soon - DELIVERY - DELAY) * RATE / 1000000000 - 1 - 5000},
        {"fallen behind, the sample due now not come: the newest", 9000, 0, due(9000) + LATE + 1, Step::Read, HEAD - 1,
         0, false, HEAD - 1 - 9000},
        {"lapped: the oldest still held", 100, 9000, soon, Step::Read, 9000, 0, false, 8900},
        {"nothing new, the next not due: its time", HEAD, 0, soon, Step::Wait, 0, due(HEAD), false, 0},
        {"due and not come: its period, until the stall", HEAD, 0, due(HEAD), Step::Wait, 0,
         last + CapturePolicy::STALL_NS, true, 0},
        {"no period for just under 100 ms: still waiting for it", HEAD, 0, last + CapturePolicy::STALL_NS - 1,
         Step::Wait, 0, last + CapturePolicy::STALL_NS, true, 0},
        {"stalled with nothing left: silence", HEAD, 0, last + CapturePolicy::STALL_NS, Step::Silence, 0, 0, false, 0},
        {"stalled with samples left: dropped, then silence", 9000, 0, last + CapturePolicy::STALL_NS + 1, Step::Silence,
         0, 0, false, HEAD - 9000},
    };
    for (const Case& c : cases) {
        CapturePolicy p = steady(20, c.cursor);
        const uint64_t skippedBefore = p.skipped();
        const Step s = p.next(c.oldest, HEAD, last, c.now);
        ASSERT_EQ(s.kind, c.kind) << c.what;
        if (s.kind == Step::Read) {
            EXPECT_EQ(s.index, c.index) << c.what;
            p.took(s.index);
            EXPECT_EQ(p.cursor(), c.index + 1) << c.what;
        }
        if (s.kind == Step::Wait) {
            EXPECT_EQ(s.until, c.until) << c.what;
            EXPECT_EQ(s.forSamples, c.forSamples) << c.what;
        }
        EXPECT_EQ(p.skipped() - skippedBefore, c.skipped) << c.what;
    }
}

// A capture device and the program's loop, on one simulated clock. The device
// captures at `rate`, hands `callbackSamples` per callback, and the sound
// server delivers `callbacksPerFragment` callbacks at once, `delivery` after
// the fragment's last sample (plus up to 1.5 ms of jitter), 50 us apart. The
// program reads as the live machine does: a Read costs `readCost`, a wait for
// a sample's time ends at the first frame start at or after it, a wait for
// samples ends at the next callback. With `looks`, the program sees what has
// come only when it looks (as a capture read on its own thread does): when it
// has read all it saw, or half a frame after its last look.
struct Simulation {
    uint32_t rate;
    uint32_t callbackSamples;
    uint32_t callbacksPerFragment;
    Ticks delivery;
    Ticks readCost;
    Ticks readEvery = 0; // > 0: the program comes back for two samples only this often
    bool looks = false;

    struct Result {
        uint64_t reads = 0, skipped = 0, wakes = 0;
        uint64_t sampleWaits = 0; // waits for a due sample that had not come
        bool inOrder = true;
        Ticks worstLatency = 0;  // read time - capture time of the sample read
        Ticks delay = 0;         // the policy's delay at the end
        uint64_t idleFrames = 0; // frames after the first half second in which nothing was read
    };

    Ticks arrivalOf(uint64_t callback) const {
        const uint64_t fragment = callback / callbacksPerFragment;
        const uint64_t fragmentEnd = (fragment + 1) * callbacksPerFragment * callbackSamples;
        const Ticks jitter = (fragment * 7919 % 16) * 100000; // 0 to 1.5 ms, repeatable
        return ns(fragmentEnd, rate) + delivery + jitter + (callback % callbacksPerFragment) * 50000;
    }

    Result run(Ticks seconds, Ticks pauseAt = 0, Ticks pauseFor = 0) const {
        CapturePolicy p;
        p.reset(rate, callbackSamples);
        p.useLooks(looks);
        uint64_t seenHead = 0;
        Ticks seenArrival = 0, lastLook = 0;
        Result r;
        Ticks now = 0;
        uint64_t delivered = 0; // callbacks so far
        uint64_t last = 0;
        bool paused = pauseFor == 0;
        const Ticks end = seconds * 1000000000ull;
        std::vector<bool> frameRead(seconds * 60 + 1, false);
        while (now < end) {
            while (arrivalOf(delivered) <= now) ++delivered;
            uint64_t head = delivered * callbackSamples;
            Ticks lastArrival = delivered > 0 ? arrivalOf(delivered - 1) : 0;
            if (looks) {
                if (p.cursor() >= seenHead || now >= lastLook + 1000000000ull / 120) {
                    if (head > seenHead) seenArrival = now;
                    seenHead = head;
                    p.lookedAt(seenHead, now);
                    lastLook = now;
                }
                head = seenHead;
                lastArrival = seenArrival;
            }
            const Step s = p.next(0, head, lastArrival, now);
            if (s.kind == Step::Read) {
                if (s.index < last) r.inOrder = false;
                last = s.index + 1;
                p.took(s.index);
                ++r.reads;
                frameRead[std::min<uint64_t>(now * 60 / 1000000000ull, seconds * 60)] = true;
                r.worstLatency = std::max(r.worstLatency, now - ns(s.index + 1, rate));
                // Two samples a step: the pause comes after the second.
                now += readEvery > 0 && r.reads % 2 == 0 ? readEvery : readCost;
                if (!paused && now >= pauseAt) {
                    now += pauseFor;
                    paused = true;
                }
                continue;
            }
            if (s.kind == Step::Silence) {
                ADD_FAILURE() << "silence from a device that delivers, at " << now;
                break;
            }
            ++r.wakes;
            if (s.forSamples) {
                ++r.sampleWaits;
                now = std::min(s.until, arrivalOf(delivered));
            } else {
                const uint64_t frame = (s.until * 60 + 999999999) / 1000000000;
                now = std::max(now, frame * 1000000000 / 60 + (frame * 1000000000 % 60 != 0 ? 1 : 0));
            }
        }
        r.skipped = p.skipped();
        r.delay = p.delay();
        for (uint64_t f = 30; f + 1 < seconds * 60; ++f)
            if (!frameRead[f]) ++r.idleFrames;
        return r;
    }
};

TEST(CapturePolicyTest, SteadyDeliveryOfAnySizeIsReadWholeInOrderWakingAboutOnceAFrame) {
    struct Case {
        const char* what;
        Simulation sim;
    };
    const Case cases[] = {
        {"512 at 48 kHz, one callback a fragment", {48000, 512, 1, MS, 200}},
        {"512 at 44.1 kHz", {44100, 512, 1, MS, 200}},
        {"256 at 48 kHz", {48000, 256, 1, MS, 200}},
        {"1024 at 48 kHz", {48000, 1024, 1, MS, 200}},
        {"2048 at 48 kHz (43 ms)", {48000, 2048, 1, MS, 200}},
        {"512s two at a time (the server's 20 ms fragment)", {48000, 512, 2, MS, 200}},
        {"512s four at a time (43 ms fragments)", {48000, 512, 4, 3 * MS, 200}},
        {"a slow reader that still keeps up (15 us a sample)", {48000, 512, 1, MS, 15000}},
        {"512 at 44.1 kHz, seen when looked at", {44100, 512, 1, MS, 200, 0, true}},
        {"512 at 48 kHz, seen when looked at", {48000, 512, 1, MS, 200, 0, true}},
        {"512s two at a time, seen when looked at", {48000, 512, 2, MS, 200, 0, true}},
        {"2048 at 48 kHz, seen when looked at", {48000, 2048, 1, MS, 200, 0, true}},
        {"a slow reader, seen when looked at", {48000, 512, 1, MS, 15000, 0, true}},
    };
    for (const Case& c : cases) {
        const Simulation::Result r = c.sim.run(3);
        const uint64_t captured = 3 * c.sim.rate;
        EXPECT_EQ(r.skipped, 0u) << c.what;
        EXPECT_TRUE(r.inOrder) << c.what;
        // All of them but the last ones, not due yet when the run ends (the
        // delay is a callback and 2 ms; a frame's may be left for the next).
        const uint64_t fragmentSamples = uint64_t{c.sim.callbackSamples} * c.sim.callbacksPerFragment;
        EXPECT_GE(r.reads, captured - fragmentSamples - c.sim.rate / 60 - c.sim.rate / 200) << c.what;
        // Woken by the frame clock, plus at most once a fragment when one is late.
        const uint64_t fragments = captured / fragmentSamples;
        EXPECT_LE(r.wakes, 3 * 60 + fragments + 2) << c.what;
        // The delay, measured from the arrivals, covers their lateness: a due sample has come.
        EXPECT_LE(r.sampleWaits, 3u) << c.what;
        // Read within a frame, a fragment and the delivery of its capture.
        const Ticks fragmentNs = ns(fragmentSamples, c.sim.rate);
        EXPECT_LE(r.worstLatency, 1000000000ull / 60 + fragmentNs + c.sim.delivery + 4 * MS) << c.what;
    }
}

TEST(CapturePolicyTest, PeriodsLongerThanAFrameAreSpreadOverTheFramesTheyLast) {
    // A sound server's fragments of 43-46 ms come every third frame or so:
    // read as they come, two frames in three would show nothing new.
    const Simulation cases[] = {
        {48000, 2048, 1, MS, 200},          {44100, 2048, 1, MS, 200},          {48000, 4096, 1, MS, 200},
        {48000, 2048, 1, MS, 200, 0, true}, {44100, 2048, 1, MS, 200, 0, true}, {48000, 512, 1, MS, 200, 0, true},
    };
    for (const Simulation& sim : cases) {
        const Simulation::Result r = sim.run(3);
        EXPECT_EQ(r.idleFrames, 0u) << sim.rate << " Hz, " << sim.callbackSamples << (sim.looks ? ", looked at" : "");
        EXPECT_EQ(r.skipped, 0u);
    }
}

TEST(CapturePolicyTest, SeenOnlyWhenLookedAtTheDelayIsTheOneArrivalsGive) {
    // The looks come at frame starts, at any phase of the periods: what they
    // say of the lateness must not grow the delay by the time between them.
    for (const uint32_t rate : {44100u, 48000u}) {
        for (const uint32_t period : {512u, 1024u}) {
            Simulation sim{rate, period, 1, MS, 200};
            const Ticks fromArrivals = sim.run(3).delay;
            sim.looks = true;
            const Ticks fromLooks = sim.run(3).delay;
            EXPECT_LE(fromLooks, fromArrivals + MS) << rate << " Hz, " << period;
            // Less only by the lateness no look happened to catch (a sample
            // then waited for, which the steady test bounds).
            EXPECT_GE(fromLooks + 2 * MS, fromArrivals) << rate << " Hz, " << period;
        }
    }
}

TEST(CapturePolicyTest, OnlyAProgramThatFallsBehindSkipsAndThenToTheSampleDueNow) {
    // Two samples every 4 ms (a mode that waits for the retrace): behind all the time.
    const Simulation slow{48000, 512, 1, MS, 200, 4 * MS};
    const Simulation::Result r = slow.run(2);
    EXPECT_GT(r.skipped, 2 * 48000u * 9 / 10) << "most samples are passed over";
    EXPECT_TRUE(r.inOrder);
    EXPECT_LE(r.wakes, 2u) << "a program that is behind never waits for sound";
    // Never further behind than the late limit: a frame, a period, and the delay.
    EXPECT_LE(r.worstLatency, LATE + DELAY + 2 * MS + 2 * MS);

    // A program that keeps up but is away for 300 ms once: it skips then, and only then.
    const Simulation away{48000, 512, 1, MS, 200};
    const Simulation::Result once = away.run(2, 500 * MS, 300 * MS);
    EXPECT_GT(once.skipped, 48000u * 250 / 1000);
    // The pause, and the frame's samples it came in the middle of.
    EXPECT_LT(once.skipped, 48000u * (300 + 17) / 1000);
    EXPECT_TRUE(once.inOrder);
}

TEST(CapturePolicyTest, SilenceIsPacedOnePeriodPerPeriodAndEndsWhenSoundComes) {
    CapturePolicy p = fresh();
    const Ticks last = 10 * MS;
    Ticks now = last + CapturePolicy::STALL_NS;
    for (int period = 0; period < 3; ++period) {
        for (uint32_t i = 0; i < PERIOD; ++i) {
            ASSERT_EQ(p.next(0, 0, last, now).kind, Step::Silence) << "period " << period << " sample " << i;
        }
        const Step wait = p.next(0, 0, last, now);
        ASSERT_EQ(wait.kind, Step::Wait) << "a period's silence, then the clock";
        EXPECT_EQ(wait.until, last + CapturePolicy::STALL_NS + static_cast<Ticks>(period + 1) * PERIOD_NS);
        now = wait.until;
    }
    EXPECT_TRUE(p.silent());
    // A period arrives: its samples come first, and the silence is over.
    const Step s = p.next(0, PERIOD, now, now + 1);
    ASSERT_EQ(s.kind, Step::Read);
    EXPECT_EQ(s.index, 0u);
    p.took(s.index);
    EXPECT_FALSE(p.silent());
    EXPECT_EQ(p.skipped(), 0u);
}

TEST(CapturePolicyTest, LooksThatFindNothingBringSilenceAfterTheStallAndKeepTheTimeline) {
    CapturePolicy p = fresh();
    p.useLooks(true);
    constexpr Ticks FRAME = 1000000000ull / 60;
    uint64_t head = 0;
    Ticks now = 0;
    // Periods looked at as they come, and read at once.
    for (uint64_t k = 1; k <= 100; ++k) {
        head = k * PERIOD;
        now = ns(head) + DELIVERY;
        p.lookedAt(head, now);
        for (Step s = p.next(0, head, now, now); s.kind == Step::Read; s = p.next(0, head, now, now)) p.took(s.index);
    }
    const Ticks last = now;
    const Ticks dueBefore = p.dueAt(head);
    // Then nothing comes; the program looks at every frame start and waits as told.
    Step s{Step::Wait, 0, 0, false};
    for (int frame = 1; frame <= 60 && s.kind == Step::Wait; ++frame) {
        now = last + static_cast<Ticks>(frame) * FRAME;
        p.lookedAt(head, now);
        s = p.next(0, head, last, now);
    }
    ASSERT_EQ(s.kind, Step::Silence) << "no silence by " << (now - last) / MS << " ms";
    EXPECT_LE(now, last + CapturePolicy::STALL_NS + FRAME);
    // Looks that found nothing moved the timeline no more than the lateness cap.
    EXPECT_LE(p.dueAt(head), dueBefore + CapturePolicy::MAX_LATENESS_NS);
}

TEST(CapturePolicyTest, SilenceAfterALongSleepDoesNotCatchUp) {
    CapturePolicy p = fresh();
    // The program was away for a second: one period of silence, then the clock.
    const Ticks now = 2000 * MS;
    for (uint32_t i = 0; i < PERIOD; ++i) ASSERT_EQ(p.next(0, 0, 0, now).kind, Step::Silence);
    const Step wait = p.next(0, 0, 0, now);
    ASSERT_EQ(wait.kind, Step::Wait);
    EXPECT_EQ(wait.until, now + PERIOD_NS);
}

TEST(CapturePolicyTest, DeviceLookedAtEveryTenthOfASecondAndReopenedEverySecond) {
    CapturePolicy p = fresh();
    EXPECT_TRUE(p.deviceCheckDue(0));
    EXPECT_FALSE(p.deviceCheckDue(99 * MS));
    EXPECT_TRUE(p.deviceCheckDue(100 * MS));

    struct Case {
        Ticks now;
        bool open, stopped;
        Device action;
    };
    const Case cases[] = {
        {100 * MS, true, false, Device::None},     {200 * MS, true, true, Device::Close},
        {300 * MS, false, false, Device::None},    {1199 * MS, false, false, Device::None},
        {1200 * MS, false, false, Device::Reopen}, // the open failed: try again a second later
        {2100 * MS, false, false, Device::None},   {2200 * MS, false, false, Device::Reopen},
        {2300 * MS, true, false, Device::None},
    };
    for (const Case& c : cases) EXPECT_EQ(p.deviceAction(c.open, c.stopped, c.now), c.action) << "at " << c.now / MS;
}

TEST(CapturePolicyTest, WithoutTheTimelineSamplesAreReadAsTheyComeUntilAPeriodBehind) {
    struct Case {
        const char* what;
        uint64_t cursor, head;
        Step::Kind kind;
        uint64_t index;
    };
    const Case cases[] = {
        {"in order, at once", 100, 600, Step::Read, 100},
        {"exactly one period behind: still in order", 100, 100 + PERIOD, Step::Read, 100},
        {"more than a period behind: the newest period's start", 100, 101 + PERIOD, Step::Read, 101},
        {"nothing new: wait for samples", 600, 600, Step::Wait, 0},
    };
    for (const Case& c : cases) {
        CapturePolicy p = at(c.cursor);
        p.useTimeline(false);
        const Step s = p.next(0, c.head, 50 * MS, 50 * MS + 1);
        ASSERT_EQ(s.kind, c.kind) << c.what;
        if (s.kind == Step::Read) {
            EXPECT_EQ(s.index, c.index) << c.what;
        }
        if (s.kind == Step::Wait) {
            EXPECT_TRUE(s.forSamples) << c.what;
        }
    }
}

TEST(CapturePolicyTest, ANewFormatStartsTheTimelineAgainAndKeepsTheCursor) {
    CapturePolicy p = steady(20, 1000);
    const uint64_t skippedBefore = p.skipped();
    p.setFormat(44100, 256);
    EXPECT_EQ(p.periodSamples(), 256u);
    // The reopened device's first period, long after the old timeline's: read
    // at once, and the next sample is due on the new timeline (a new period
    // and the margin after its capture).
    const Ticks arrival = 5000 * MS;
    for (uint64_t i = 1000; i < 1256; ++i) {
        const Step s = p.next(0, 1256, arrival, arrival);
        ASSERT_EQ(s.kind, Step::Read);
        ASSERT_EQ(s.index, i);
        p.took(s.index);
    }
    EXPECT_EQ(p.skipped(), skippedBefore);
    const Step s = p.next(0, 1256, arrival, arrival);
    ASSERT_EQ(s.kind, Step::Wait);
    EXPECT_FALSE(s.forSamples);
    EXPECT_EQ(s.until, arrival - ns(1256, 44100) + ns(1257, 44100) + ns(256, 44100) + MS);
}

} // namespace
