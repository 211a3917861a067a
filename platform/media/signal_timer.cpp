// A signal handler taken over for a while, and a one-shot timer that raises it.
#include "platform/media/signal_timer.h"

#include <pthread.h>

// The handler goes in before the timer exists, so no expiry can meet the old one; armed_ is set
// last and tells the destructor whether there is anything to undo.
SignalTimer::SignalTimer(int sig, void (*handler)(int), int flags, clockid_t clock, time_t seconds) : sig_(sig) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = sig;
    if (sigaction(sig, &action, &previous_) != 0) return;
    if (timer_create(clock, &event, &timer_) != 0) {
        sigaction(sig, &previous_, nullptr);
        return;
    }
    struct itimerspec limit = {};
    // it_interval stays zero, so the timer fires once; zero seconds would leave it disarmed.
    limit.it_value.tv_sec = seconds;
    timer_settime(timer_, 0, &limit, nullptr);
    armed_ = true;
}

SignalTimer::~SignalTimer() {
    if (!armed_) return;
    // Deleted first, so it cannot expire under the restored handler.
    timer_delete(timer_);
    sigaction(sig_, &previous_, nullptr);
}

clockid_t threadCpuClock() {
    clockid_t clock;
    return pthread_getcpuclockid(pthread_self(), &clock) == 0 ? clock : CLOCK_PROCESS_CPUTIME_ID;
}
