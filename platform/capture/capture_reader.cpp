// The loop that drives the capture policy (see the header).
#include "platform/capture/capture_reader.h"

#include "platform/machine/stats.h"

void CaptureReader::restart(Ticks arrival) {
    lastArrival.store(arrival, std::memory_order_release);
    clock = 0;
    readsOnClock = 0;
    pausesAtClock = 0;
    skippedCounted = 0;
}

int16_t CaptureReader::next() {
    ++runStats.samplesRead;
    const auto countSkipped = [this] {
        runStats.samplesSkipped += policy->skipped() - skippedCounted;
        skippedCounted = policy->skipped();
    };
    for (bool waited = false;; waited = true) {
        const uint64_t pauses = ops->pauses != nullptr ? ops->pauses() : 0;
        if (ops->pauses == nullptr || waited || pauses != pausesAtClock || ++readsOnClock >= CLOCK_EVERY ||
            ring->written() <= policy->cursor()) {
            clock = ops->now();
            readsOnClock = 0;
            pausesAtClock = pauses;
        }
        const Ticks now = clock;
        if (ops->beforeStep != nullptr) ops->beforeStep(now);
        // The newest index before its arrival time: the time is stored
        // first, so the time read is that period's or a later one's.
        const uint64_t head = ring->written();
        const Ticks arrival = lastArrival.load(std::memory_order_acquire);
        const CapturePolicy::Step step = policy->next(ring->oldest(), head, arrival, now);
        switch (step.kind) {
        case CapturePolicy::Step::Read: {
            int16_t sample = 0;                                  // silence
            if (!ring->readWideAt(step.index, sample)) continue; // lapped while reading: look again
            policy->took(step.index);
            ring->markRead(policy->cursor());
            countSkipped();
            if (ops->drawn != nullptr) ops->drawn(ring->arrivalOf(step.index));
            return sample;
        }
        case CapturePolicy::Step::Silence:
            ring->markRead(policy->cursor());
            countSkipped();
            return 0; // silence: the card sample 128
        case CapturePolicy::Step::Wait:
            if (!step.forSamples) {
                // A sample not yet due: it is read at the frame after it.
                if (ops->waitUntilDue != nullptr) ops->waitUntilDue(step.until);
            } else if (ops->waitForSamples != nullptr) {
                ops->waitForSamples(step.until);
            }
            break;
        }
    }
}
