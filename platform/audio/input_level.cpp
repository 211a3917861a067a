// The input's level: the gain stage and the silence watch.
#include "platform/audio/input_level.h"

#include "platform/machine/audio_source.h"
#include "platform/machine/machine.h"

namespace {

// The gain keeps its value in 1/2^24 steps, the peak follower wide
// deviations in 1/2^8 steps.
constexpr int FINE_SHIFT = 24;
constexpr int PEAK_SHIFT = 8;
constexpr uint64_t TARGET_WIDE = uint64_t{AUTO_GAIN_TARGET} * 256;
constexpr uint64_t FINE_UNITY = uint64_t{1} << FINE_SHIFT;
constexpr uint64_t FINE_MAX = uint64_t{GAIN_MAX} << (FINE_SHIFT - 8);
// Release: the followed peak falls by 1/e in this time (in milliseconds).
constexpr uint64_t RELEASE_MS = 2000;
// The automatic gain rises by at most e in this time (x 16 in a second), and
// falls at once: a loud onset after a quiet passage is not blown up.
constexpr uint64_t RISE_MS = 360;
// Below this peak the automatic gain would exceed GAIN_MAX anyway.
constexpr uint64_t ENVELOPE_FLOOR = (TARGET_WIDE << PEAK_SHIFT) * 256 / GAIN_MAX;
constexpr uint64_t SILENCE_ENVELOPE = (uint64_t{SILENCE_STEPS} * 256) << PEAK_SHIFT;

// 3 dB apart: x 1/4 ... x 16.
constexpr uint16_t GAIN_LADDER[] = {64, 91, 128, 181, 256, 362, 512, 724, 1024, 1448, 2048, 2896, 4096};

struct Level {
    bool automatic = false;
    uint64_t gain = FINE_UNITY;
    uint64_t envelope = 0; // followed peak deviation
    Ticks lastRead = 0;
    bool seen = false;
    Ticks silentFrom = 0;
};

Level level;
const AudioSourceOps* innerSource = nullptr;
int16_t (*innerWide)() = nullptr;
Ticks (*innerTime)() = nullptr;

uint16_t clampGain(uint32_t gain) {
    return static_cast<uint16_t>(gain < GAIN_MIN ? GAIN_MIN : gain > GAIN_MAX ? GAIN_MAX : gain);
}

// value * elapsed / span, with elapsed at most span: first order, exact
// enough for the short steps between reads.
uint64_t portion(uint64_t value, Ticks elapsed, uint64_t span) {
    if (elapsed > span) elapsed = span;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(value) * elapsed / span);
}

void followPeak(uint32_t deviation, Ticks now) {
    const Ticks elapsed = level.seen && now > level.lastRead ? now - level.lastRead : 0;
    level.envelope -= portion(level.envelope, elapsed, RELEASE_MS * clockRates.ticksPerMs);
    const uint64_t peak = uint64_t{deviation} << PEAK_SHIFT;
    if (peak > level.envelope) level.envelope = peak;

    uint64_t wanted = FINE_UNITY; // silence: no gain for the noise floor
    if (level.envelope > SILENCE_ENVELOPE) {
        const uint64_t envelope = level.envelope > ENVELOPE_FLOOR ? level.envelope : ENVELOPE_FLOOR;
        wanted = (TARGET_WIDE << (PEAK_SHIFT + FINE_SHIFT)) / envelope;
        wanted = wanted < FINE_UNITY ? FINE_UNITY : wanted > FINE_MAX ? FINE_MAX : wanted;
    }
    if (wanted <= level.gain) {
        level.gain = wanted;
    } else {
        const uint64_t risen = level.gain + portion(level.gain, elapsed, RISE_MS * clockRates.ticksPerMs);
        level.gain = risen < wanted ? risen : wanted;
    }
}

uint8_t convertLevelled() {
    const int16_t wide = innerWide != nullptr ? innerWide() : wideSample(innerSource->convert());
    return levelSample(wide, innerTime != nullptr ? innerTime() : machine->now());
}

const AudioSourceOps levelledSource = {convertLevelled};

} // namespace

void resetInputLevel() { level = Level{}; }

void setFixedGain(uint16_t gain) {
    level.automatic = false;
    level.gain = uint64_t{clampGain(gain)} << (FINE_SHIFT - 8);
}

void setAutomaticGain() {
    level.automatic = true;
    level.gain = FINE_UNITY;
    level.envelope = 0;
}

uint8_t levelSample(int16_t wide, Ticks now) {
    const int32_t card = cardSample(wide);
    const int32_t steps = card - 128;
    if (!level.seen || steps > int32_t{SILENCE_STEPS} || steps < -int32_t{SILENCE_STEPS}) level.silentFrom = now;
    if (level.automatic) followPeak(static_cast<uint32_t>(wide < 0 ? -int32_t{wide} : int32_t{wide}), now);
    level.seen = true;
    level.lastRead = now;
    if (level.gain == FINE_UNITY) return static_cast<uint8_t>(card);
    // Rounded half away from zero, then clipped to the 16-bit range.
    const int64_t scaled = int64_t{wide} * static_cast<int64_t>(level.gain);
    const int64_t half = int64_t{1} << (FINE_SHIFT - 1);
    int64_t out = (scaled >= 0 ? scaled + half : scaled - half) / static_cast<int64_t>(FINE_UNITY);
    out = out < -32768 ? -32768 : out > 32767 ? 32767 : out;
    return cardSample(static_cast<int16_t>(out));
}

uint16_t currentGain() { return static_cast<uint16_t>((level.gain + (FINE_UNITY >> 9)) >> (FINE_SHIFT - 8)); }

bool gainIsAutomatic() { return level.automatic; }

void stepGain(int direction) {
    const uint16_t now = currentGain();
    uint16_t next = now;
    if (direction > 0) {
        next = GAIN_LADDER[sizeof GAIN_LADDER / sizeof GAIN_LADDER[0] - 1];
        for (uint16_t step : GAIN_LADDER) {
            if (step > now) {
                next = step;
                break;
            }
        }
    } else if (direction < 0) {
        next = GAIN_LADDER[0];
        for (uint16_t step : GAIN_LADDER) {
            if (step < now) next = step;
        }
    }
    setFixedGain(next);
}

Ticks silentSince() { return level.silentFrom; }

bool inputSeen() { return level.seen; }

void insertInputLevel(int16_t (*wideSource)(), Ticks (*sampleTime)()) {
    if (audioSource == nullptr || audioSource == &levelledSource) return;
    innerSource = audioSource;
    innerWide = wideSource;
    innerTime = sampleTime;
    audioSource = &levelledSource;
}
