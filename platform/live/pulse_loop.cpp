// A main loop for libpulse on the program's own thread (see the header).
#include "platform/live/pulse_loop.h"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <vector>

// The event types libpulse's header leaves to the loop.
struct pa_io_event {
    PulseLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    // Called from sweep just before the event is deleted, not at the moment ioFree is called.
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_time_event {
    PulseLoop* loop;
    bool enabled;
    uint64_t dueUs; // on the monotonic clock
    timeval tv;     // as given, for the callback
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_defer_event {
    PulseLoop* loop;
    bool enabled;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseLoop {
    // Its userdata points back at this loop and callers hold its address, so the loop must stay at
    // one address for its whole life.
    pa_mainloop_api api;
    // Freed events stay (dead) until the end of the turn, so that a callback
    // may free any of them, itself included.
    std::vector<pa_io_event*> ios;
    std::vector<pa_time_event*> timers;
    std::vector<pa_defer_event*> defers;
    // Rebuilt on every waiting turn; kept as a member so that its storage is reused.
    std::vector<pollfd> fds;
    std::vector<pa_io_event*> polled; // the event of each entry of fds
};

namespace {

uint64_t monotonicUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// libpulse marks a time on the monotonic clock with this bit of tv_usec;
// other times are on the wall clock.
constexpr suseconds_t MONOTONIC_MARK = suseconds_t{1} << 30;

void setDue(pa_time_event* e, const timeval* tv) {
    // A null time disarms the timer but keeps it in the list, and a later timeRestart can arm it
    // again.
    e->enabled = tv != nullptr;
    if (tv == nullptr) return;
    e->tv = *tv;
    if ((tv->tv_usec & MONOTONIC_MARK) != 0) {
        // The mark has to come off before the sum, or it would add 2^30 us, about 18 minutes. With
        // tv_sec 5 and tv_usec MONOTONIC_MARK + 250, the due time is 5000250 us.
        const int64_t us = static_cast<int64_t>(tv->tv_sec) * 1000000 + (tv->tv_usec & ~MONOTONIC_MARK);
        e->dueUs = us > 0 ? static_cast<uint64_t>(us) : 0;
        return;
    }
    // As far from now on the monotonic clock as it is on the wall clock.
    timeval wall;
    gettimeofday(&wall, nullptr);
    // The microsecond difference may be negative and the sum still comes out right: a time of 105
    // s 200000 us seen at 104 s 900000 us gives 1000000 - 700000 = 300000 us from now.
    const int64_t fromNow = (static_cast<int64_t>(tv->tv_sec) - wall.tv_sec) * 1000000 + (tv->tv_usec - wall.tv_usec);
    const uint64_t now = monotonicUs();
    e->dueUs = fromNow > 0 ? now + static_cast<uint64_t>(fromNow) : now;
}

PulseLoop* loopOf(pa_mainloop_api* api) { return static_cast<PulseLoop*>(api->userdata); }

pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                   void* userdata) {
    auto* e = new pa_io_event{loopOf(api), fd, events, callback, userdata};
    e->loop->ios.push_back(e);
    return e;
}
void ioEnable(pa_io_event* e, pa_io_event_flags_t events) { e->events = events; }
// Only marks the event: the turn may still be walking the lists or hold this pointer in `polled`.
// The memory goes in the sweep that ends the turn.
void ioFree(pa_io_event* e) { e->dead = true; }
void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t destroy) { e->destroy = destroy; }

pa_time_event* timeNew(pa_mainloop_api* api, const timeval* tv, pa_time_event_cb_t callback, void* userdata) {
    auto* e = new pa_time_event{loopOf(api), false, 0, timeval{}, callback, userdata};
    setDue(e, tv);
    e->loop->timers.push_back(e);
    return e;
}
void timeRestart(pa_time_event* e, const timeval* tv) { setDue(e, tv); }
void timeFree(pa_time_event* e) { e->dead = true; }
void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t destroy) { e->destroy = destroy; }

// A deferred event starts enabled, as in libpulse's own loop.
pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
    auto* e = new pa_defer_event{loopOf(api), true, callback, userdata};
    e->loop->defers.push_back(e);
    return e;
}
void deferEnable(pa_defer_event* e, int on) { e->enabled = on != 0; }
void deferFree(pa_defer_event* e) { e->dead = true; }
void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t destroy) { e->destroy = destroy; }

// Nothing to stop here: whoever calls turnPulseLoop decides whether there is another turn.
void quit(pa_mainloop_api*, int) {}

// Frees the dead events (every one with `all`), calling their destroy callbacks.
template <class Event>
void sweep(PulseLoop* loop, std::vector<Event*>& events, bool all) {
    // Survivors slide down over the freed entries and keep their order; `kept` never passes `i`,
    // so no unread entry is overwritten.
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        Event* e = events[i];
        if (!all && !e->dead) {
            events[kept++] = e;
            continue;
        }
        if (e->destroy != nullptr) e->destroy(&loop->api, e, e->userdata);
        delete e;
    }
    events.resize(kept);
}

void sweepAll(PulseLoop* loop, bool all) {
    sweep(loop, loop->ios, all);
    sweep(loop, loop->timers, all);
    sweep(loop, loop->defers, all);
}

pa_io_event_flags_t flagsOf(short revents) {
    unsigned flags = PA_IO_EVENT_NULL;
    if ((revents & POLLIN) != 0) flags |= PA_IO_EVENT_INPUT;
    if ((revents & POLLOUT) != 0) flags |= PA_IO_EVENT_OUTPUT;
    if ((revents & POLLHUP) != 0) flags |= PA_IO_EVENT_HANGUP;
    // A descriptor that is not open (POLLNVAL) reaches the callback as an error instead of being
    // dropped.
    if ((revents & (POLLERR | POLLNVAL)) != 0) flags |= PA_IO_EVENT_ERROR;
    return static_cast<pa_io_event_flags_t>(flags);
}

} // namespace

PulseLoop* newPulseLoop() {
    auto* loop = new PulseLoop{};
    loop->api =
        pa_mainloop_api{loop,     ioNew,          ioEnable, ioFree,      ioSetDestroy, timeNew,         timeRestart,
                        timeFree, timeSetDestroy, deferNew, deferEnable, deferFree,    deferSetDestroy, quit};
    return loop;
}

pa_mainloop_api* pulseLoopApi(PulseLoop* loop) { return &loop->api; }

int turnPulseLoop(PulseLoop* loop, int64_t timeoutUs) {
    int ran = 0;
    bool deferred = false;
    for (const pa_defer_event* e : loop->defers) deferred = deferred || (e->enabled && !e->dead);
    if (deferred) {
        // As libpulse's loop: the deferred work first, without waiting.
        const size_t count = loop->defers.size();
        // The count is taken beforehand, so events created by a callback wait for the next turn.
        // Indexing is needed because such a creation may reallocate the vector and would
        // invalidate iterators.
        for (size_t i = 0; i < count; ++i) {
            pa_defer_event* e = loop->defers[i];
            if (e->dead || !e->enabled) continue;
            // The event stays enabled after it ran: until its owner disables or frees it, each
            // turn ends here and neither descriptors nor timers are served.
            e->callback(&loop->api, e, e->userdata);
            ++ran;
        }
        sweepAll(loop, false);
        return ran;
    }
    int64_t wait = timeoutUs;
    uint64_t now = monotonicUs();
    for (const pa_time_event* e : loop->timers) {
        if (e->dead || !e->enabled) continue;
        // The comparison comes first because the times are unsigned: an overdue timer gives 0, not
        // a huge wait.
        const int64_t left = e->dueUs > now ? static_cast<int64_t>(e->dueUs - now) : 0;
        // A negative wait means no limit yet, so the first armed timer replaces it. With a timeout
        // of 10000 us and timers 4000 and 7000 us away, the wait ends at 4000.
        if (wait < 0 || left < wait) wait = left;
    }
    loop->fds.clear();
    loop->polled.clear();
    for (pa_io_event* e : loop->ios) {
        if (e->dead) continue;
        short events = 0;
        if ((e->events & PA_IO_EVENT_INPUT) != 0) events |= POLLIN;
        if ((e->events & PA_IO_EVENT_OUTPUT) != 0) events |= POLLOUT;
        // An event that wants neither input nor output is still polled, since poll reports hangups
        // and errors unasked.
        loop->fds.push_back(pollfd{e->fd, events, 0});
        loop->polled.push_back(e);
    }
    timespec limit{};
    if (wait >= 0) {
        limit.tv_sec = static_cast<time_t>(wait / 1000000);
        // 1500000 us becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
        limit.tv_nsec = static_cast<long>(wait % 1000000 * 1000);
    }
    const int ready = ppoll(loop->fds.data(), loop->fds.size(), wait >= 0 ? &limit : nullptr, nullptr);
    // A signal is no failure: the descriptors are skipped, as their results are not valid then,
    // but due timers still run below.
    if (ready < 0 && errno != EINTR) return -1;
    for (size_t i = 0; ready > 0 && i < loop->fds.size(); ++i) {
        pa_io_event* e = loop->polled[i];
        // An earlier callback of this turn may have freed this event; it is still allocated, so
        // its dead flag can be read.
        if (e->dead || loop->fds[i].revents == 0) continue;
        e->callback(&loop->api, e, e->fd, flagsOf(loop->fds[i].revents), e->userdata);
        ++ran;
    }
    // Read again, since the poll and the callbacks took time and more timers may be due by now.
    now = monotonicUs();
    const size_t count = loop->timers.size();
    for (size_t i = 0; i < count; ++i) {
        pa_time_event* e = loop->timers[i];
        if (e->dead || !e->enabled || e->dueUs > now) continue;
        // A timer fires once per setting. It is disarmed before the callback, so that a
        // timeRestart made inside the callback stays in force.
        e->enabled = false;
        e->callback(&loop->api, e, &e->tv, e->userdata);
        ++ran;
    }
    sweepAll(loop, false);
    return ran;
}

void freePulseLoop(PulseLoop* loop) {
    if (loop == nullptr) return;
    // Must come before the delete: the destroy callbacks are handed the loop's own api table.
    sweepAll(loop, true);
    delete loop;
}
