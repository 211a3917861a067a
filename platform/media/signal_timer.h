// A signal handler taken over for a while, and a one-shot timer that raises
// the signal: a time limit on a call that may never return.
#pragma once
#include <signal.h>
#include <time.h>

// A handler for `sig`, taken over for the while, and a one-shot timer on
// `clock` that raises it after `seconds`. Nothing happens when a part fails.
class SignalTimer {
public:
    SignalTimer(int sig, void (*handler)(int), int flags, clockid_t clock, time_t seconds);
    ~SignalTimer();
    SignalTimer(const SignalTimer&) = delete;
    SignalTimer& operator=(const SignalTimer&) = delete;

private:
    int sig_;
    timer_t timer_{};
    struct sigaction previous_ = {};
    bool armed_ = false;
};

// The processor time this thread spends (else the process's).
clockid_t threadCpuClock();
