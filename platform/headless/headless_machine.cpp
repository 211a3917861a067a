// The headless machine: no window, no sound card, a virtual clock.
//
// Only sample reads and waits move the clock, so the same input and key
// script always give the same frames. The run ends (an Esc in the key
// buffer) when the input is used up or at --frames N; from then on, and
// whenever the program waits for a key that no script will type, it reads Esc.
#include "platform/headless/headless_machine.h"

#include <algorithm>
#include <csignal>

#include "platform/devices/key_buffer.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/media/audio_file.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr Ticks NEVER = ~0ull;

struct TimedKey {
    Ticks at;
    uint8_t bytes[2];
    uint8_t count;
};

struct HeadlessState {
    Ticks now = 0;
    uint64_t nextFrame = 0; // first frame not yet taken
    Ticks nextFrameTicks = 0;
    uint64_t frameLimit = ~0ull;  // --frames N
    uint64_t inputFrames = ~0ull; // frames that start within the input
    Ticks endTicks = NEVER;       // --frames N: N / 60 s
    bool ended = false;
    bool stopTaken = false;
    // Input on the clock.
    Ticks ticksPerSample = 1;
    uint64_t consumed = 0;   // c: the index after the last sample read
    Ticks consumedTicks = 0; // c / R on the clock
    uint64_t length = 0;
    // Keys.
    std::vector<TimedKey> keys;
    size_t nextKey = 0;
    Ticks nextKeyTicks = NEVER;
    // In-memory input for tests.
    const uint8_t* testSamples = nullptr;
};

HeadlessState state;
AudioFile inputFile;

void endRun() {
    if (state.ended) return;
    state.ended = true;
    pushKeyByte(ESC);
}

void limitFramesToInput() { state.inputFrames = framesWithinInput(state.length, state.ticksPerSample); }

void passFrames() {
    // A run shows one frame per 1/60 s of input: what is drawn after the input
    // ends, before the program sees its Esc, goes into the last frame only.
    while (state.nextFrameTicks < state.now && state.nextFrame < state.frameLimit &&
           state.nextFrame < state.inputFrames) {
        ++runStats.framesShown;
        if (frameSink != nullptr) frameSink(state.nextFrame);
        ++state.nextFrame;
        state.nextFrameTicks = frameStartTicks(state.nextFrame);
    }
}

// An input of unknown length (a stream, an Ogg cut short): before the frames
// up to t pass, learn whether the input reaches that far. The next read
// takes that very sample anyway (reads never go back), so nothing changes but
// that a jump far ahead (a late scripted key) stops at the input's real end
// instead of passing frames for ever.
void findEndBefore(Ticks t) {
    if (state.length != AudioFile::UNKNOWN_FRAMES || state.testSamples != nullptr) return;
    if (t <= state.consumedTicks) return;
    const Ticks tps = state.ticksPerSample;
    uint8_t sample = 0;
    if (!inputFile.sampleAt(t / tps + (t % tps != 0 ? 1 : 0), sample)) {
        state.length = inputFile.frames();
        limitFramesToInput();
    }
}

void moveClock(Ticks t) {
    if (t <= state.now) return;
    findEndBefore(t);
    state.now = t;
    if (state.now > state.nextFrameTicks) passFrames();
    if (state.now >= state.endTicks) endRun();
}

Ticks nowTicks() { return state.now; }

void feedKeys() {
    while (state.nextKey < state.keys.size() && state.keys[state.nextKey].at <= state.now) {
        const TimedKey& key = state.keys[state.nextKey];
        if (!pushKey(key.bytes, key.count)) break; // full: the rest waits its turn
        ++state.nextKey;
    }
    state.nextKeyTicks = state.nextKey < state.keys.size() ? state.keys[state.nextKey].at : NEVER;
}

// A stop request (a signal, an output that failed) jumps the queue: the
// keys waiting and those still scripted are dropped, and Esc is read next.
void takeStopRequest() {
    if (state.stopTaken) return;
    state.stopTaken = true;
    state.ended = true;
    state.nextKey = state.keys.size();
    state.nextKeyTicks = NEVER;
    replaceKeysWith(ESC);
}

void pollKeys() {
    if (stopRequested != 0) takeStopRequest();
    if (state.now >= state.nextKeyTicks) feedKeys();
}

void waitForKey() {
    pollKeys();
    while (keyBytesWaiting() == 0) {
        if (state.ended || state.nextKey >= state.keys.size()) {
            pushKeyByte(ESC);
            break;
        }
        moveClock(std::min(state.nextKeyTicks, state.endTicks));
        pollKeys();
    }
}

bool openDisplay(char*, size_t) { return true; }
void closeDisplay() {}
void interruptsChanged(bool) {}

// The sample read now, 16-bit (its high byte plus 128 is the card sample).
int16_t convertWide() {
    Ticks tps = state.ticksPerSample;
    // n = max(c, ceil(t * R)); the division is needed only after a wait.
    uint64_t n = state.consumed;
    Ticks nTicks = state.consumedTicks;
    if (state.now > nTicks) {
        n = (state.now + tps - 1) / tps;
        nTicks = n * tps;
        runStats.samplesSkipped += n - state.consumed;
    }
    ++runStats.samplesRead;
    moveClock(nTicks);
    state.consumed = n + 1;
    state.consumedTicks = nTicks + tps;
    int16_t sample = 0;
    if (n < state.length) {
        if (state.testSamples != nullptr) {
            sample = static_cast<int16_t>((int32_t{state.testSamples[n]} - 128) * 256);
        } else if (!inputFile.wideSampleAt(n, sample)) {
            state.length = n; // the file ended early
            limitFramesToInput();
            sample = 0;
        }
    }
    if (state.consumed >= state.length) endRun();
    return sample;
}

uint8_t convertSample() { return static_cast<uint8_t>((int32_t{convertWide()} + 32768) >> 8); }

const AudioSourceOps headlessSource = {convertSample};

Ticks secondsToTicks(uint64_t mantissa, uint32_t decimals) {
    // ceil(mantissa * T / 10^decimals) without overflow for any sane script.
    unsigned __int128 scale = 1;
    for (uint32_t i = 0; i < decimals; ++i) scale *= 10;
    unsigned __int128 ticks =
        (static_cast<unsigned __int128>(mantissa) * clockRates.ticksPerSecond + scale - 1) / scale;
    return ticks > NEVER_TICKS ? NEVER_TICKS : static_cast<Ticks>(ticks);
}

void startCommon(uint32_t rateHz, uint64_t length, const std::vector<ScriptedKey>& keys, int64_t frames) {
    state = HeadlessState{};
    state.ticksPerSample = startVirtualClock(rateHz);
    state.length = length;
    limitFramesToInput();
    state.nextFrameTicks = frameStartTicks(0);
    // Beyond about 580 years of frames a limit is no limit (and would overflow the clock).
    if (frames >= 0 && frames < (int64_t{1} << 40)) {
        state.frameLimit = static_cast<uint64_t>(frames);
        state.endTicks = frameStartTicks(state.frameLimit);
    }
    state.keys.reserve(keys.size());
    for (const ScriptedKey& k : keys) {
        state.keys.push_back({secondsToTicks(k.mantissa, k.decimals), {k.bytes[0], k.bytes[1]}, k.byteCount});
    }
    state.nextKeyTicks = state.keys.empty() ? NEVER : state.keys[0].at;
}

} // namespace

uint64_t framesWithinInput(uint64_t length, Ticks ticksPerSample) {
    // An unknown length (all ones) and any length too long for the clock
    // limit nothing: the input's real end stops the run.
    if (length == 0) return 1;
    const Ticks end = ticksTimes(length, ticksPerSample);
    return end >= NEVER_TICKS ? NO_FRAME : frameAfter(end - 1);
}

const MachineOps headlessMachine = {
    "headless", nowTicks, moveClock, openDisplay, closeDisplay, pollKeys, waitForKey, interruptsChanged,
};

bool startHeadless(const std::string& inputPath, const std::vector<ScriptedKey>& keys, int64_t frames,
                   std::string& error) {
    machine = &headlessMachine;
    if (!inputFile.open(inputPath, error, StreamUse{true, frames})) {
        startCommon(48000, 0, keys, frames);
        audioSource = nullptr;
        return false;
    }
    startCommon(inputFile.rateHz(), inputFile.frames(), keys, frames);
    audioSource = &headlessSource;
    return true;
}

void startHeadlessWithSamples(const uint8_t* samples, size_t count, uint32_t rateHz) {
    machine = &headlessMachine;
    inputFile.close();
    startCommon(rateHz, count, {}, -1);
    state.testSamples = samples;
    audioSource = samples != nullptr ? &headlessSource : nullptr;
}

int16_t convertHeadlessWide() { return convertWide(); }

uint64_t headlessSamplesConsumed() { return state.consumed; }
uint64_t headlessFramesTaken() { return state.nextFrame; }
uint64_t headlessInputLength() { return state.length; }
const std::string& headlessInputArtist() { return inputFile.artist(); }
const std::string& headlessInputTitle() { return inputFile.title(); }

uint32_t headlessInputRateHz() { return static_cast<uint32_t>(clockRates.ticksPerSecond / state.ticksPerSample); }
