// What the live source does with captured sound (see the header).
#include "platform/capture/capture_policy.h"

#include <algorithm>

#include "platform/machine/card_sample.h"

void CapturePolicy::reset(uint32_t rateHz, uint32_t periodSamples) {
    *this = CapturePolicy{};
    setFormat(rateHz, periodSamples);
}

void CapturePolicy::setFormat(uint32_t rateHz, uint32_t periodSamples) {
    rateHz_ = rateHz > 0 ? rateHz : 48000;
    periodSamples_ = periodSamples > 0 ? periodSamples : 1;
    holds_ = periodNs() > FRAME_NS;
    // Another device, or the same one after a gap: its first period sets the timeline.
    timed_ = false;
    arrivalCount_ = 0;
    inTimeUntil_ = 0;
}

Ticks CapturePolicy::samplesNs(uint64_t count) const {
    constexpr Ticks SECOND = 1000000000ull;
    return count / rateHz_ * SECOND + count % rateHz_ * SECOND / rateHz_;
}

Ticks CapturePolicy::periodNs() const { return samplesNs(periodSamples_); }

void CapturePolicy::observe(uint64_t head, Ticks arrival) {
    if (head == 0) return;
    if (arrivalCount_ > 0 && arrivals_[(arrivalCount_ - 1) % ARRIVALS].end >= head) return;
    arrivals_[arrivalCount_ % ARRIVALS] = {head, arrival};
    ++arrivalCount_;
    const int64_t origin = static_cast<int64_t>(arrival) - static_cast<int64_t>(samplesNs(head));
    note(origin, arrival);
}

void CapturePolicy::lookedAt(uint64_t head, Ticks now) {
    if (head == 0) return;
    const bool came = arrivalCount_ == 0 || arrivals_[(arrivalCount_ - 1) % ARRIVALS].end < head;
    if (came) {
        arrivals_[arrivalCount_ % ARRIVALS] = {head, now};
        ++arrivalCount_;
    }
    // What had come says the origin is at most this; a look that found
    // nothing new, that the next period was later than that (its lateness,
    // counted from the last sample seen, holds the period).
    const int64_t origin = static_cast<int64_t>(now) - static_cast<int64_t>(samplesNs(head));
    // Nothing for longer than a stall is the stall's business (silence),
    // not lateness; the timeline starts again only when sound comes.
    if (!came && timed_ && origin > std::min(minNow_, minBefore_) + static_cast<int64_t>(STALL_NS)) return;
    note(origin, now);
}

// One observation at `at`: an upper bound on the origin.
void CapturePolicy::note(int64_t origin, Ticks at) {
    inTimeUntil_ = 0; // the timeline may move: what was in time is looked at again
    // A period this much later than the timeline says is a new start (the
    // device delivered nothing for a while): the old origin is of no use.
    if (!timed_ || origin > std::min(minNow_, minBefore_) + static_cast<int64_t>(STALL_NS)) {
        timed_ = true;
        minNow_ = minBefore_ = origin;
        lateNow_ = lateBefore_ = 0;
        windowEnd_ = at + ORIGIN_WINDOW_NS;
        return;
    }
    const bool newWindow = at >= windowEnd_;
    if (newWindow) {
        minBefore_ = minNow_;
        minNow_ = origin;
        lateBefore_ = lateNow_;
        lateNow_ = 0;
        windowEnd_ = at + ORIGIN_WINDOW_NS;
    } else {
        minNow_ = std::min(minNow_, origin);
    }
    lateNow_ = std::max(lateNow_, static_cast<Ticks>(origin - std::min(minNow_, minBefore_)));
}

Ticks CapturePolicy::dueAt(uint64_t index) const {
    const int64_t due = std::min(minNow_, minBefore_) + static_cast<int64_t>(samplesNs(index + 1) + delay());
    return due > 0 ? static_cast<Ticks>(due) : 0;
}

Ticks CapturePolicy::earliestArrival(uint64_t end) const {
    if (!timed_) return 0;
    const int64_t at = std::min(minNow_, minBefore_) + static_cast<int64_t>(samplesNs(end));
    return at > 0 ? static_cast<Ticks>(at) : 0;
}

// The number of samples due at or before t.
uint64_t CapturePolicy::indexDueBy(Ticks t) const {
    const int64_t since = static_cast<int64_t>(t) - std::min(minNow_, minBefore_) - static_cast<int64_t>(delay());
    if (since <= 0) return 0;
    constexpr uint64_t SECOND = 1000000000ull;
    const uint64_t ns = static_cast<uint64_t>(since);
    return ns / SECOND * rateHz_ + ns % SECOND * rateHz_ / SECOND;
}

Ticks CapturePolicy::availableAt(uint64_t index) const {
    Ticks arrived = 0;
    const uint64_t kept = std::min<uint64_t>(arrivalCount_, ARRIVALS);
    for (uint64_t k = 0; k < kept; ++k) {
        const Arrival& a = arrivals_[(arrivalCount_ - 1 - k) % ARRIVALS];
        if (a.end <= index) break;
        arrived = a.at; // the oldest remembered period that holds the sample
    }
    return std::max(arrived, dueAt(index));
}

CapturePolicy::Step CapturePolicy::next(uint64_t oldest, uint64_t head, Ticks lastArrival, Ticks now) {
    if (!looks_) observe(head, lastArrival);
    const bool timed = timed_ && timeline_;
    for (;;) {
        uint64_t n = std::max(timeline_ ? cursor_ : captureReadIndex(cursor_, head, periodSamples_), oldest);
        if (n < head && now > lastArrival + STALL_NS) {
            // The device stopped delivering: what it left is no longer the present.
            skipped_ += head - cursor_;
            cursor_ = head;
            continue;
        }
        if (n < head && timed && holds_ && !silent_) {
            // Periods longer than a frame come a few frames apart: each
            // sample waits until it is due, so that every frame shows its
            // share of the sound, not a period's worth every few frames.
            const Ticks due = dueAt(n);
            if (due > now) return {Step::Wait, 0, due, false};
        }
        if (n < head) {
            // Known to be in time: a later sample is due no earlier, so it is
            // in time too while the time is within this one's limit.
            if (timed && (n < inTimeFrom_ || now > inTimeUntil_)) {
                if (now > availableAt(n) + lateLimit()) {
                    // Fallen behind: on to the sample due now, or the newest there is.
                    const uint64_t dueBy = indexDueBy(now);
                    if (dueBy > 0) n = std::max(n, std::min(dueBy - 1, head - 1));
                } else {
                    inTimeFrom_ = n;
                    inTimeUntil_ = dueAt(n) + lateLimit();
                }
            }
            return {Step::Read, n, 0, false};
        }
        if (silent_ && silenceLeft_ > 0) {
            --silenceLeft_;
            return {Step::Silence, 0, 0, false};
        }
        const Ticks deadline = silent_ ? silenceDue_ : lastArrival + STALL_NS;
        if (deadline > now) {
            if (timed && !silent_) {
                // Not due yet: its time, when it will have come; due and missing: its period.
                const Ticks due = dueAt(n);
                if (due > now) return {Step::Wait, 0, std::min(due, deadline), false};
                ++lateWaits_;
            }
            return {Step::Wait, 0, deadline, true};
        }
        if (!silent_) {
            silent_ = true;
            silenceDue_ = now;
        }
        // One period of silence per period of time, as the device would have given.
        silenceLeft_ = periodSamples_;
        silenceDue_ = std::max(silenceDue_ + periodNs(), now);
    }
}

void CapturePolicy::took(uint64_t index) {
    if (index < cursor_) return;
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
        nextReopen_ = now + REOPEN_NS;
        return DeviceAction::Reopen;
    }
    return DeviceAction::None;
}
