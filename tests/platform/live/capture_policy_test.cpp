// The capture policy: what a conversion does with captured sound, given the
// ring's bounds and the time.
#include "platform/live/capture_policy.h"

#include <gtest/gtest.h>

namespace {

// Drives CapturePolicy with made-up ring bounds and times, so no device or real clock is involved.
// next() weighs the cursor against the oldest sample held, the head and the last arrival, and
// answers Read, Wait or Silence. After a Read the caller confirms with took(), which puts the
// cursor just past that sample. The device checks are stepped through time in the same way.
constexpr Ticks MS = 1000000;
constexpr uint32_t RATE = 48000;
constexpr uint32_t PERIOD = 512;
// The ull factor keeps the product in 64 bits, since 512 * 1000000000 does not fit in 32. The
// division rounds down to 10666666 ns, and the exact deadlines expected below depend on that
// value.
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
    // took(i) leaves the cursor at i + 1, hence the minus one. For a cursor of 0 the subtraction
    // would wrap round, and a fresh policy starts there already.
    if (cursor > 0) p.took(cursor - 1);
    return p;
}

TEST(CapturePolicyTest, WhereTheNextConversionReads) {
    struct Case {
        const char* what;
        uint64_t cursor, oldest, head;
        Ticks lastArrival, now;
        Step::Kind kind;
        uint64_t index; // Read
        Ticks until;    // Wait
        uint64_t skipped;
    };
    // With cursor 100 and head 613 the backlog is 513, over the period of 512, so the read jumps
    // to 613 - 512 = 101 and skips one sample. When lapped, a backlog of 500 would still allow
    // reading in order, but samples below 400 are gone, so 300 are skipped. The stall falls 100 ms
    // after the last arrival: 50 + 100 = 150 ms.
    const Case cases[] = {
        {"in order while keeping up", 100, 0, 600, 50 * MS, 51 * MS, Step::Read, 100, 0, 0},
        {"exactly one period behind: still in order", 100, 0, 100 + PERIOD, 50 * MS, 51 * MS, Step::Read, 100, 0, 0},
        {"more than a period behind: the newest period's start", 100, 0, 101 + PERIOD, 50 * MS, 51 * MS, Step::Read,
         101, 0, 1},
        {"far behind", 0, 0, 10 * PERIOD, 50 * MS, 51 * MS, Step::Read, 9 * PERIOD, 0, 9 * PERIOD},
        {"lapped: the oldest still held", 100, 400, 600, 50 * MS, 51 * MS, Step::Read, 400, 0, 300},
        {"nothing new: wait for the next period until the stall", 600, 0, 600, 50 * MS, 51 * MS, Step::Wait, 0,
         150 * MS, 0},
        {"stalled at exactly 100 ms: still waiting for it", 600, 0, 600, 50 * MS, 150 * MS - 1, Step::Wait, 0, 150 * MS,
         0},
        {"stalled with nothing left: silence", 600, 0, 600, 50 * MS, 150 * MS, Step::Silence, 0, 0, 0},
        {"stalled with samples left: dropped, then silence", 100, 0, 600, 50 * MS, 151 * MS, Step::Silence, 0, 0, 500},
    };
    for (const Case& c : cases) {
        CapturePolicy p = at(c.cursor);
        const uint64_t skippedBefore = p.skipped();
        const Step s = p.next(c.oldest, c.head, c.lastArrival, c.now);
        ASSERT_EQ(s.kind, c.kind) << c.what;
        if (s.kind == Step::Read) {
            EXPECT_EQ(s.index, c.index) << c.what;
            p.took(s.index);
            EXPECT_EQ(p.cursor(), c.index + 1) << c.what;
        }
        if (s.kind == Step::Wait) EXPECT_EQ(s.until, c.until) << c.what;
        // No took() follows a Silence step, so next() itself must count the samples a stall drops.
        EXPECT_EQ(p.skipped() - skippedBefore, c.skipped) << c.what;
    }
}

TEST(CapturePolicyTest, EverySampleOnceInOrderAsPeriodsArrive) {
    CapturePolicy p = fresh();
    uint64_t head = 0;
    uint64_t expected = 0;
    for (int period = 0; period < 20; ++period) {
        const Ticks arrival = static_cast<Ticks>(period) * PERIOD_NS + 1;
        head += PERIOD;
        for (uint32_t i = 0; i < PERIOD; ++i) {
            const Step s = p.next(0, head, arrival, arrival + i * 1000);
            ASSERT_EQ(s.kind, Step::Read);
            ASSERT_EQ(s.index, expected++);
            p.took(s.index);
        }
        EXPECT_EQ(p.next(0, head, arrival, arrival + MS).kind, Step::Wait);
    }
    EXPECT_EQ(p.skipped(), 0u);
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
        // Deadlines add up from the stall at 110 ms, not from the latest call: 120.666666 ms after
        // the first period, then one PERIOD_NS more each time.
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

TEST(CapturePolicyTest, SilenceAfterALongSleepDoesNotCatchUp) {
    CapturePolicy p = fresh();
    // The program was away for a second: one period of silence, then the clock.
    const Ticks now = 2000 * MS;
    for (uint32_t i = 0; i < PERIOD; ++i) ASSERT_EQ(p.next(0, 0, 0, now).kind, Step::Silence);
    const Step wait = p.next(0, 0, 0, now);
    ASSERT_EQ(wait.kind, Step::Wait);
    // Here the deadline counts from now. Counted from the stall at 100 ms, some 178 periods of
    // silence would be owed at once.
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
    // The rows are one timeline on a single policy, so their order matters. The close at 200 ms
    // starts the second's wait, which makes 1199 ms too early and 1200 ms due; that attempt starts
    // the next wait, until 2200 ms.
    const Case cases[] = {
        {100 * MS, true, false, Device::None},     {200 * MS, true, true, Device::Close},
        {300 * MS, false, false, Device::None},    {1199 * MS, false, false, Device::None},
        {1200 * MS, false, false, Device::Reopen}, // the open failed: try again a second later
        {2100 * MS, false, false, Device::None},   {2200 * MS, false, false, Device::Reopen},
        {2300 * MS, true, false, Device::None},
    };
    for (const Case& c : cases) EXPECT_EQ(p.deviceAction(c.open, c.stopped, c.now), c.action) << "at " << c.now / MS;
}

TEST(CapturePolicyTest, ANewFormatChangesThePeriodAndKeepsTheCursor) {
    CapturePolicy p = at(1000);
    p.setFormat(44100, 256);
    EXPECT_EQ(p.periodSamples(), 256u);
    // The backlog is 257, one more than the new period, so the read moves to 1257 - 256 = 1001.
    // Under the old period of 512 it would have stayed at 1000.
    const Step s = p.next(0, 1000 + 257, 0, 1);
    ASSERT_EQ(s.kind, Step::Read);
    EXPECT_EQ(s.index, 1001u) << "more than the new period behind";
}

} // namespace
