// The machine's clock rates and the frame grid on it.
#include "platform/machine/clock.h"

ClockRates clockRates = REAL_TIME_RATES;

uint64_t frameAfter(Ticks t) {
    // Past the clock's range the frame grid would overflow and the search below never end.
    if (t >= NEVER_TICKS) return NO_FRAME;
    // The grid is exact headless; live (nanoseconds) the estimate is off by at most one.
    uint64_t k = (t / clockRates.ticksPerSecond) * FRAMES_PER_SECOND +
                 ((t % clockRates.ticksPerSecond) * FRAMES_PER_SECOND) / clockRates.ticksPerSecond;
    while (k > 0 && frameStartTicks(k) > t) --k;
    while (frameStartTicks(k) <= t) ++k;
    return k;
}

namespace {

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

} // namespace

Ticks startVirtualClock(uint32_t rateHz) {
    uint64_t t = rateHz;
    t = t / gcd(t, FRAMES_PER_SECOND) * FRAMES_PER_SECOND;
    t = t / gcd(t, 1000) * 1000;
    clockRates.ticksPerSecond = t;
    clockRates.ticksPerMs = t / 1000;
    clockRates.retraceTicks = 1;
    return t / rateHz;
}
