// The sound server client's main loop: descriptors, deferred work, timers,
// and events freed from their own callbacks.
#include "platform/live/pulse_loop.h"

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

namespace {

struct Seen {
    int io = 0;
    pa_io_event_flags_t flags = PA_IO_EVENT_NULL;
    int defer = 0;
    int timer = 0;
    int destroyed = 0;
    bool freeItself = false;
};

void onIo(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t flags, void* data) {
    auto* seen = static_cast<Seen*>(data);
    ++seen->io;
    seen->flags = flags;
    char byte;
    if (read(fd, &byte, 1) != 1) ADD_FAILURE() << "nothing to read";
    if (seen->freeItself) api->io_free(e);
}

void onDefer(pa_mainloop_api* api, pa_defer_event* e, void* data) {
    ++static_cast<Seen*>(data)->defer;
    api->defer_enable(e, 0); // once, as libpulse's deferred writes do
}

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) { ++static_cast<Seen*>(data)->timer; }

template <class Event>
void onDestroy(pa_mainloop_api*, Event*, void* data) {
    ++static_cast<Seen*>(data)->destroyed;
}

// A time on the monotonic clock `us` from now, marked as libpulse marks it.
timeval monotonicIn(int64_t us) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t at = now.tv_sec * 1000000ll + now.tv_nsec / 1000 + us;
    timeval tv;
    tv.tv_sec = static_cast<time_t>(at / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(at % 1000000) | (suseconds_t{1} << 30);
    return tv;
}

TEST(PulseLoopTest, RunsDeferredWorkFirstThenWhatIsReadyAndWhatIsDue) {
    PulseLoop* loop = newPulseLoop();
    pa_mainloop_api* api = pulseLoopApi(loop);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Seen seen;
    pa_io_event* io = api->io_new(api, pipeFds[0], PA_IO_EVENT_INPUT, onIo, &seen);
    api->io_set_destroy(io, onDestroy<pa_io_event>);
    api->defer_new(api, onDefer, &seen);
    const timeval soon = monotonicIn(30000);
    pa_time_event* timer = api->time_new(api, &soon, onTimer, &seen);

    // Nothing written yet: the deferred event runs, without waiting.
    EXPECT_EQ(turnPulseLoop(loop, 1000000), 1);
    EXPECT_EQ(seen.defer, 1);
    // Then nothing is ready before the timeout.
    EXPECT_EQ(turnPulseLoop(loop, 0), 0);
    // A byte in the pipe: the descriptor's callback, for input.
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(turnPulseLoop(loop, 0), 1);
    EXPECT_EQ(seen.io, 1);
    EXPECT_EQ(seen.flags, PA_IO_EVENT_INPUT);
    // The timer: a wait with no limit ends at its time, once.
    EXPECT_EQ(turnPulseLoop(loop, -1), 1);
    EXPECT_EQ(seen.timer, 1);
    EXPECT_EQ(turnPulseLoop(loop, 0), 0);
    // Restarted in the past: due at once.
    const timeval past = monotonicIn(-1000);
    api->time_restart(timer, &past);
    EXPECT_EQ(turnPulseLoop(loop, 0), 1);
    EXPECT_EQ(seen.timer, 2);

    // Freed in its own callback: destroyed once, at the end of that turn, and never called again.
    seen.freeItself = true;
    ASSERT_EQ(write(pipeFds[1], "yz", 2), 2);
    EXPECT_EQ(turnPulseLoop(loop, 0), 1);
    EXPECT_EQ(seen.destroyed, 1);
    EXPECT_EQ(turnPulseLoop(loop, 0), 0);
    EXPECT_EQ(seen.io, 2);

    // What is left is destroyed with the loop.
    Seen last;
    pa_defer_event* defer = api->defer_new(api, onDefer, &last);
    api->defer_set_destroy(defer, onDestroy<pa_defer_event>);
    freePulseLoop(loop);
    EXPECT_EQ(last.destroyed, 1);
    EXPECT_EQ(last.defer, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
