// A call into a library that may never come back (a sound server that
// accepts the connection and then says nothing), made on a thread of its own
// and waited for at most so long.
//
// The result is handed over only when the call finished in time; a call that
// is given up keeps running on its thread, and whatever it returns later is
// dropped. The caller must then leave that library alone (it may hold the
// library's locks for ever).
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

enum class BoundedOutcome { Done, TimedOut, Stopped };

// Runs `call()` (returning a copyable R) on a new thread and waits up to
// `limit`, looking at `stop()` every `slice`. Done: `result` holds the value.
template <class R, class Call, class Stop>
BoundedOutcome callWithin(Call call, std::chrono::milliseconds limit, Stop stop, R& result,
                          std::chrono::milliseconds slice = std::chrono::milliseconds(20)) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        R value{};
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call]() mutable {
        R value = call();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->value = value;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        if (shared->finished) {
            result = shared->value;
            return BoundedOutcome::Done;
        }
        if (stop()) return BoundedOutcome::Stopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return BoundedOutcome::TimedOut;
        shared->done.wait_until(lock, std::min(deadline, now + slice));
    }
}
