// What the live source does with captured sound (see the header).
#include "platform/live/capture_policy.h"

#include <algorithm>

#include "platform/machine/card_sample.h"

// Decides for each conversion whether to read, give silence or wait, and separately when to close
// or reopen the device. A Read from next() leaves the cursor alone; took() then advances it and
// ends any silence. reset() clears all state, while setFormat() keeps the cursor and counts.
void CapturePolicy::reset(uint32_t rateHz, uint32_t periodSamples) {
    *this = CapturePolicy{};
    setFormat(rateHz, periodSamples);
}

void CapturePolicy::setFormat(uint32_t rateHz, uint32_t periodSamples) {
    // Zeros are replaced because the rate is a divisor in periodNs() and a zero period would keep
    // next() looping forever.
    rateHz_ = rateHz > 0 ? rateHz : 48000;
    periodSamples_ = periodSamples > 0 ? periodSamples : 1;
}

Ticks CapturePolicy::periodNs() const { return static_cast<Ticks>(periodSamples_) * 1000000000ull / rateHz_; }

CapturePolicy::Step CapturePolicy::next(uint64_t oldest, uint64_t head, Ticks lastArrival, Ticks now) {
    for (;;) {
        uint64_t n = captureReadIndex(cursor_, head, periodSamples_);
        if (n < oldest) n = oldest;
        if (n < head && now > lastArrival + STALL_NS) {
            // The device stopped delivering: what it left is no longer the present.
            skipped_ += head - cursor_;
            cursor_ = head;
            continue;
        }
        if (n < head) return {Step::Read, n, 0};
        if (silent_ && silenceLeft_ > 0) {
            --silenceLeft_;
            return {Step::Silence, 0, 0};
        }
        const Ticks deadline = silent_ ? silenceDue_ : lastArrival + STALL_NS;
        if (deadline > now) return {Step::Wait, 0, deadline};
        if (!silent_) {
            silent_ = true;
            silenceDue_ = now;
        }
        // One period of silence per period of time, as the device would have given.
        silenceLeft_ = periodSamples_;
        // Missed periods are not made up in a burst: with 10 ms periods, due at 110 ms but called
        // at 135, the next falls due at 135, not 120.
        silenceDue_ = std::max(silenceDue_ + periodNs(), now);
    }
}

void CapturePolicy::took(uint64_t index) {
    if (index < cursor_) return;
    // Counts what next() jumped over: cursor 100 and index 612 add 512.
    skipped_ += index - cursor_;
    cursor_ = index + 1;
    silent_ = false;
    silenceLeft_ = 0;
}

bool CapturePolicy::deviceCheckDue(Ticks now) {
    if (now < nextCheck_) return false;
    nextCheck_ = now + DEVICE_CHECK_NS;
    return true;
}

CapturePolicy::DeviceAction CapturePolicy::deviceAction(bool open, bool stopped, Ticks now) {
    if (open && stopped) {
        nextReopen_ = now + REOPEN_NS;
        return DeviceAction::Close;
    }
    if (!open && now >= nextReopen_) {
        // Set before the outcome is known, so a failed opening also waits REOPEN_NS.
        nextReopen_ = now + REOPEN_NS;
        return DeviceAction::Reopen;
    }
    return DeviceAction::None;
}
