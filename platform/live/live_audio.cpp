// The live sound card's input without SDL: capture ring, device choice, latency.
#include "platform/live/live_audio.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/media/audio_file.h"

namespace {
constexpr uint64_t RING_MASK = SampleRing::CAPACITY - 1;
constexpr uint64_t ARRIVAL_MASK = SampleRing::ARRIVALS - 1;
static_assert((SampleRing::CAPACITY & RING_MASK) == 0, "the ring must be a power of two");
static_assert((SampleRing::ARRIVALS & ARRIVAL_MASK) == 0, "the arrival log must be a power of two");
} // namespace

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
    if (count - arrivalCursor_ > ARRIVALS) arrivalCursor_ = count - ARRIVALS;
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

namespace {
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
} // namespace

DeviceMatch matchDevice(const std::vector<std::string>& devices, const std::string& wanted) {
    for (const std::string& d : devices) {
        if (d == wanted) return {DeviceMatch::Found, d, {}};
    }
    std::string key = lower(wanted);
    std::vector<std::string> exact;
    std::vector<std::string> partial;
    for (const std::string& d : devices) {
        std::string l = lower(d);
        if (l == key) addOnce(exact, d);
        if (!key.empty() && l.find(key) != std::string::npos) addOnce(partial, d);
    }
    if (exact.size() == 1) return {DeviceMatch::Found, exact[0], {}};
    if (exact.size() > 1) return {DeviceMatch::Ambiguous, "", exact};
    if (partial.size() == 1) return {DeviceMatch::Found, partial[0], {}};
    if (partial.size() > 1) return {DeviceMatch::Ambiguous, "", partial};
    return {DeviceMatch::Unknown, "", {}};
}

void LatencyHistogram::reset() {
    bins_.fill(0);
    count_ = 0;
}

void LatencyHistogram::add(Ticks latencyNs) {
    uint64_t bin = latencyNs / BIN_NS;
    if (bin >= BINS) bin = BINS - 1;
    ++bins_[bin];
    ++count_;
}

double LatencyHistogram::quantileMs(double q) const {
    if (count_ == 0) return 0.0;
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
    rank = std::max<uint64_t>(1, std::min(rank, count_));
    uint64_t seen = 0;
    size_t bin = 0;
    for (; bin < BINS; ++bin) {
        seen += bins_[bin];
        if (seen >= rank) break;
    }
    return (static_cast<double>(bin) + 0.5) * BIN_NS / 1e6;
}

namespace {
std::atomic<int64_t> steadyToMachineNs{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void syncAudioThreadClock() {
    steadyToMachineNs.store(steadyNs() - static_cast<int64_t>(machine->now()), std::memory_order_relaxed);
}

Ticks audioThreadNow() {
    int64_t t = steadyNs() - steadyToMachineNs.load(std::memory_order_relaxed);
    return t > 0 ? static_cast<Ticks>(t) : 1;
}

namespace {
LatencyHistogram latency;
Ticks newestDrawnArrival = 0;
} // namespace

void noteSampleDrawn(Ticks arrival) {
    if (arrival > newestDrawnArrival) newestDrawnArrival = arrival;
}

void noteFramePresented(Ticks presentTime) {
    if (newestDrawnArrival == 0) return;
    latency.add(presentTime > newestDrawnArrival ? presentTime - newestDrawnArrival : 0);
}

std::string liveAudioStatsJson() {
    if (latency.count() == 0) return "";
    char text[96];
    std::snprintf(text, sizeof text, ",\"latency_ms\":{\"median\":%.2f,\"p99\":%.2f}", latency.quantileMs(0.5),
                  latency.quantileMs(0.99));
    return text;
}

void resetLiveLatency() {
    latency.reset();
    newestDrawnArrival = 0;
}

int64_t heardFrameAt(const HeardAnchor& a, Ticks t, uint32_t rateHz) {
    constexpr Ticks NS = 1000000000ull;
    const int64_t since =
        t >= a.at ? static_cast<int64_t>((t - a.at) * rateHz / NS) : -static_cast<int64_t>((a.at - t) * rateHz / NS);
    return std::min(a.frame + since, a.limit);
}

Ticks frameDueAt(const HeardAnchor& a, uint64_t frame, uint32_t rateHz) {
    constexpr Ticks NS = 1000000000ull;
    const int64_t ahead = static_cast<int64_t>(frame) - a.frame;
    if (ahead >= 0) return a.at + (static_cast<Ticks>(ahead) * NS + rateHz - 1) / rateHz;
    const Ticks back = static_cast<Ticks>(-ahead) * NS / rateHz;
    return a.at > back ? a.at - back : 1;
}

TrackFit fitTrack(uint64_t written, uint64_t waiting, uint64_t due, uint64_t tolerance) {
    // Nothing came: the track is not padded ahead of the sound (a slow look
    // brings it a moment later); a capture that stays away leaves the rest to
    // the encoder's padding at the end.
    if (waiting == 0) return {0, 0};
    const uint64_t end = written + waiting;
    if (end + tolerance < due) return {due - end, 0};
    if (end > due + tolerance) return {0, std::min(waiting, end - due)};
    return {0, 0};
}
