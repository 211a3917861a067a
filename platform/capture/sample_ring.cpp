// The capture ring (see the header).
#include "platform/capture/sample_ring.h"

#include <algorithm>

#include "platform/machine/card_sample.h"

namespace {
// The masks turn an ever-growing index into a slot, which equals the remainder only for a power of
// two: index 65541 lands in slot 5.
constexpr uint64_t RING_MASK = SampleRing::CAPACITY - 1;
constexpr uint64_t ARRIVAL_MASK = SampleRing::ARRIVALS - 1;
static_assert((SampleRing::CAPACITY & RING_MASK) == 0, "the ring must be a power of two");
static_assert((SampleRing::ARRIVALS & ARRIVAL_MASK) == 0, "the arrival log must be a power of two");
} // namespace

// Neither side may be running meanwhile: the stores are separate, so a reader could see them half
// done, and arrivalCursor_ is not atomic.
void SampleRing::reset() {
    for (auto& s : samples_) s.store(0, std::memory_order_relaxed); // silence
    for (auto& a : arrivals_) {
        a.end.store(0, std::memory_order_relaxed);
        a.at.store(0, std::memory_order_relaxed);
    }
    head_.store(0, std::memory_order_release);
    tail_.store(0, std::memory_order_relaxed);
    arrivalCount_.store(0, std::memory_order_release);
    overwritten_.store(0, std::memory_order_relaxed);
    arrivalCursor_ = 0;
}

void SampleRing::writeFrames(const int16_t* frames, size_t count, Ticks arrival) {
    writeFrames(frames, count, 1, arrival);
}

void SampleRing::writeFrames(const int16_t* frames, size_t count, int channels, Ticks arrival) {
    if (count == 0) return;
    const uint64_t h = head_.load(std::memory_order_relaxed);
    // A channel count of zero or less is read as mono, so the step through the frames is at least
    // 1.
    const size_t step = channels > 0 ? static_cast<size_t>(channels) : 1;
    for (size_t i = 0; i < count; ++i) {
        samples_[(h + i) & RING_MASK].store(step == 1 ? frames[i]
                                                      : monoFromFrame(frames + i * step, static_cast<int>(step)),
                                            std::memory_order_relaxed);
    }
    publish(h, count, arrival);
}

void SampleRing::publish(uint64_t h, size_t count, Ticks arrival) {
    uint64_t end = h + count;
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    // With tail 0 and head 65536, writing 100 samples counts indices 0 to 99 as lost; the next 100
    // count from index 100, because h - CAPACITY marks what earlier calls have counted already.
    if (end > tail + CAPACITY) {
        // Unread samples were written over: the oldest go, the new ones stay.
        uint64_t lostFrom = std::max(tail, h > CAPACITY ? h - CAPACITY : 0);
        uint64_t lostTo = end - CAPACITY;
        if (lostTo > lostFrom) overwritten_.fetch_add(lostTo - lostFrom, std::memory_order_relaxed);
    }
    uint64_t k = arrivalCount_.load(std::memory_order_relaxed);
    Arrival& a = arrivals_[k & ARRIVAL_MASK];
    a.end.store(end, std::memory_order_relaxed);
    a.at.store(arrival, std::memory_order_relaxed);
    // The arrival entry goes out before the head, so a consumer that sees the new samples through
    // head_ finds their arrival time too.
    arrivalCount_.store(k + 1, std::memory_order_release);
    head_.store(end, std::memory_order_release);
}

bool SampleRing::readAt(uint64_t index, uint8_t& sample) const {
    int16_t wide = 0;
    if (!readWideAt(index, wide)) return false;
    sample = cardSampleFromFrame(&wide, 1);
    return true;
}

bool SampleRing::readWideAt(uint64_t index, int16_t& sample) const {
    uint64_t h = head_.load(std::memory_order_acquire);
    // `index >= h` must be tested first: the subtraction is unsigned and would wrap. On false,
    // `sample` stays as it was.
    if (index >= h || h - index > CAPACITY) return false;
    int16_t s = samples_[index & RING_MASK].load(std::memory_order_relaxed);
    // The producer may have lapped us while we read: check again.
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t after = head_.load(std::memory_order_relaxed);
    if (after - index > CAPACITY) return false;
    sample = s;
    return true;
}

Ticks SampleRing::arrivalOf(uint64_t index) {
    uint64_t count = arrivalCount_.load(std::memory_order_acquire);
    // A consumer more than 256 periods behind jumps to the oldest entry kept: count 300 and cursor
    // 10 give 44.
    if (count - arrivalCursor_ > ARRIVALS) arrivalCursor_ = count - ARRIVALS;
    // `end` is exclusive: with periods ending at 480 and 960, index 480 belongs to the second. The
    // cursor only moves forward, so a later call resumes here.
    while (arrivalCursor_ < count &&
           arrivals_[arrivalCursor_ & ARRIVAL_MASK].end.load(std::memory_order_relaxed) <= index) {
        ++arrivalCursor_;
    }
    if (arrivalCursor_ >= count) return 0;
    Ticks at = arrivals_[arrivalCursor_ & ARRIVAL_MASK].at.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An entry the producer was rewriting meanwhile is not trusted.
    if (arrivalCount_.load(std::memory_order_relaxed) - arrivalCursor_ > ARRIVALS) return 0;
    return at;
}
