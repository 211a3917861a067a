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
