// The live sound card's input without SDL: latency, the heard frame, a recording's track.
#include "platform/live/live_audio.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/media/audio_file.h"

void LatencyHistogram::reset() {
    bins_.fill(0);
    count_ = 0;
}

void LatencyHistogram::add(Ticks latencyNs) {
    uint64_t bin = latencyNs / BIN_NS;
    // A latency of 2 s gives bin 20000, one past the end, so it is counted in bin 19999.
    if (bin >= BINS) bin = BINS - 1;
    ++bins_[bin];
    ++count_;
}

double LatencyHistogram::quantileMs(double q) const {
    if (count_ == 0) return 0.0;
    // The rank counts from 1: with 5 values, q = 0.5 gives ceil(2.5) = 3, the third smallest. The
    // clamp keeps it within 1 to count_, so the walk below stops at a bin that holds a value.
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
    rank = std::max<uint64_t>(1, std::min(rank, count_));
    uint64_t seen = 0;
    size_t bin = 0;
    for (; bin < BINS; ++bin) {
        seen += bins_[bin];
        if (seen >= rank) break;
    }
    // Bin 3 covers 0.3 to 0.4 ms and is reported as 0.35.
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
    // Relaxed order is enough, as the offset is a single value that publishes no other data.
    steadyToMachineNs.store(steadyNs() - static_cast<int64_t>(machine->now()), std::memory_order_relaxed);
}

Ticks audioThreadNow() {
    int64_t t = steadyNs() - steadyToMachineNs.load(std::memory_order_relaxed);
    // Never 0, which as an arrival time stands for silence.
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
    // The arrival is not cleared, so frames presented without a newer sample record a growing
    // latency.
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
    // Rounded up so that heardFrameAt has reached the frame at the returned tick: at 48000 Hz one
    // frame ahead is 20834 ns, while 20833 would still give the frame before.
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
    // Past the tolerance the track is brought back to `due` itself: 1000 written, 200 waiting,
    // 5000 due and a tolerance of 2400 give 3800 of silence.
    if (end + tolerance < due) return {due - end, 0};
    // Only waiting samples can be dropped, since those written are already in the track.
    if (end > due + tolerance) return {0, std::min(waiting, end - due)};
    return {0, 0};
}
