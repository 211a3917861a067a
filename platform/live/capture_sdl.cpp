// Sound from a capture device (SDL2): the default device, a named one, or the
// monitor of the default output.
//
// The capture callback puts each period, 16-bit, in the ring; the
// DSP's conversion takes them on the main thread as the capture policy
// (capture_policy.h) says: each sample at its time on the capture's timeline,
// in order while the program keeps up, silence when the device stops
// delivering, and the device opened again when SDL reports it gone. A sample
// not yet due is waited for on the frame clock (the samples of a frame are
// read together, at its start), so the main thread wakes for a frame, not for
// each period; the callback wakes it only when a due sample is missing.
//
// On a PulseAudio server (SDL's pulseaudio driver) the stream is the
// server's own, read on the program's thread (capture_pulse.h): nothing wakes
// for the server's fragments; what came is looked at when the program has
// read all it saw (or half a frame after the last look), and the timeline is
// fed by those looks. KALEIDO_CAPTURE=sdl keeps SDL's capture there too.
#include "platform/live/capture_sdl.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/input_level.h"
#include "platform/live/capture_policy.h"
#include "platform/live/capture_pulse.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr uint8_t SILENCE = 128;

SampleRing ring;

struct CaptureState {
    SDL_AudioDeviceID device = 0;
    bool pulse = false; // the server's own stream, read on this thread
    Ticks lastLook = 0;
    std::string name; // empty: the default device
    uint64_t skippedCounted = 0;
    // The time the conversions go by: read afresh after the machine slept or
    // presented a frame, before a look, after a wait and otherwise every
    // CLOCK_EVERY conversions. In between only the program's own drawing
    // steps took time, microseconds, and the time read before stands (every
    // limit it is held to is a millisecond or more).
    Ticks clock = 0;
    uint32_t readsOnClock = 0;
    uint64_t pausesAtClock = 0;
};

constexpr uint32_t CLOCK_EVERY = 16;

CaptureState capture;
CapturePolicy policy;
std::atomic<Ticks> lastArrival{0};

// The sound as captured (16-bit, before the card's conversion), kept for a
// recording while asked: the callback writes, the program's thread takes it
// at each frame, long before the ring comes round.
constexpr size_t KEPT_SAMPLES = size_t{1} << 17;
int16_t keptSound[KEPT_SAMPLES];
std::atomic<uint64_t> keptWritten{0};
std::atomic<bool> keeping{false};
uint64_t keptTaken = 0;

void keepSound(const int16_t* samples, size_t count) {
    const uint64_t at = keptWritten.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) keptSound[(at + i) & (KEPT_SAMPLES - 1)] = samples[i];
    keptWritten.store(at + count, std::memory_order_release);
}

// The main thread waits in convertCapture for the next period.
std::atomic<bool> mainWaiting{false};

void SDLCALL captureCallback(void*, Uint8* stream, int len) {
    Ticks now = audioThreadNow();
    // Before the samples are published, so a reader that sees them sees this too.
    lastArrival.store(now, std::memory_order_relaxed);
    ring.writeFrames(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / sizeof(int16_t), now);
    if (keeping.load(std::memory_order_relaxed)) {
        keepSound(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / sizeof(int16_t));
    }
    // Only a main thread that waits for sound is woken: otherwise it takes
    // the samples when it next converts (at the latest at the next frame),
    // and a wake-up would find nothing to do.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (mainWaiting.load(std::memory_order_relaxed)) liveWake();
}

// The server's stream: what came since the last look goes into the ring.
Ticks lookTime = 0;

void takePulseSound(const int16_t* samples, size_t count) {
    // Stamped with when it came at the earliest, not with when it was looked
    // at: the sound-to-screen latency counts the wait in the connection.
    const Ticks earliest = policy.earliestArrival(ring.written() + count);
    ring.writeFrames(samples, count, earliest != 0 && earliest < lookTime ? earliest : lookTime);
    if (keeping.load(std::memory_order_relaxed)) keepSound(samples, count);
}

void lookAtPulse(Ticks now) {
    lookTime = now;
    if (drainPulseCapture(takePulseSound) > 0) lastArrival.store(now, std::memory_order_relaxed);
    policy.lookedAt(ring.written(), now);
    capture.lastLook = now;
}

bool pulseSoundReady() {
    lookAtPulse(machine->now());
    return ring.written() > policy.cursor();
}

void sleepOnPulse(Ticks until) {
    const Ticks now = machine->now();
    if (until > now) waitForPulseSound(until - now);
}

bool pulseWanted() {
    const char* driver = SDL_GetCurrentAudioDriver();
    const char* choice = std::getenv("KALEIDO_CAPTURE");
    return driver != nullptr && std::strcmp(driver, "pulseaudio") == 0 &&
           (choice == nullptr || std::strcmp(choice, "sdl") != 0);
}

bool openPulse(const char* name) {
    const uint32_t fragment = capturePeriodSamples(48000);
    std::string why;
    if (!openPulseCapture(name != nullptr ? name : "", fragment, SOUND_SERVER_LIMIT_MS, why)) return false;
    capture.pulse = true;
    policy.setFormat(pulseCaptureRate(), fragment);
    policy.useLooks(true);
    const Ticks now = machine->now();
    lastArrival.store(now, std::memory_order_release);
    capture.lastLook = now;
    return true;
}

// The rate the device would rather run at, when SDL knows it.
int preferredRate(const char* name) {
    SDL_AudioSpec format = {};
    if (name == nullptr) {
        char* defaultName = nullptr;
        if (SDL_GetDefaultAudioInfo(&defaultName, &format, 1) == 0) {
            SDL_free(defaultName);
            if (format.freq > 0) return format.freq;
        }
        return 48000;
    }
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* n = SDL_GetAudioDeviceName(i, 1);
        if (n != nullptr && std::string(n) == name && SDL_GetAudioDeviceSpec(i, 1, &format) == 0 && format.freq > 0) {
            return format.freq;
        }
    }
    return 48000;
}

bool openCapture(const char* name, std::string& reason) {
    // The server's own stream where there is one; SDL's capture otherwise.
    if (pulseWanted() && openPulse(name)) return true;
    SDL_AudioSpec want = {};
    want.freq = preferredRate(name);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(capturePeriodSamples(static_cast<uint32_t>(want.freq)));
    want.callback = captureCallback;
    SDL_AudioSpec got = {};
    std::string why;
    SDL_AudioDeviceID device = openAudioDeviceWithin(name, true, want, got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE, why);
    if (device == 0) {
        reason = std::string("cannot open capture device ") +
                 (name != nullptr ? quoted(name) : std::string("(default)")) + ": " + why;
        return false;
    }
    capture.device = device;
    policy.setFormat(got.freq > 0 ? static_cast<uint32_t>(got.freq) : static_cast<uint32_t>(want.freq),
                     got.samples > 0 ? got.samples : want.samples);
    policy.useLooks(false);
    lastArrival.store(audioThreadNow(), std::memory_order_release);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void closeCapture() {
    if (capture.pulse) closePulseCapture();
    capture.pulse = false;
    closeAudioDeviceWithin(capture.device);
    capture.device = 0;
}

// The device the user chose, and no other: while it is gone the capture
// stays closed (silence, and the no-sound hint that names it) and it is
// looked for again until it is back. Without a choice, the default device.
void reopenCapture() {
    std::string reason;
    openCapture(capture.name.empty() ? nullptr : capture.name.c_str(), reason);
}

void checkDevice(Ticks now) {
    if (!policy.deviceCheckDue(now) || soundServerAbandoned()) return;
    const bool open = capture.device != 0 || capture.pulse;
    const bool stopped =
        capture.pulse ? pulseCaptureFailed() : open && SDL_GetAudioDeviceStatus(capture.device) == SDL_AUDIO_STOPPED;
    switch (policy.deviceAction(open, stopped, now)) {
    case CapturePolicy::DeviceAction::Close: closeCapture(); break;
    case CapturePolicy::DeviceAction::Reopen: reopenCapture(); break;
    case CapturePolicy::DeviceAction::None: break;
    }
}

bool captureReady() { return ring.written() > policy.cursor(); }

void countSkipped() {
    runStats.samplesSkipped += policy.skipped() - capture.skippedCounted;
    capture.skippedCounted = policy.skipped();
}

// The sample to draw now, 16-bit (its high byte plus 128 is the card sample).
int16_t convertCaptureWide() {
    ++runStats.samplesRead;
    for (bool waited = false;; waited = true) {
        const uint64_t pauses = livePausesSoFar();
        if (waited || pauses != capture.pausesAtClock || ++capture.readsOnClock >= CLOCK_EVERY ||
            ring.written() <= policy.cursor()) {
            capture.clock = machine->now();
            capture.readsOnClock = 0;
            capture.pausesAtClock = pauses;
        }
        const Ticks now = capture.clock;
        checkDevice(now);
        // The server's stream is looked at when all that was seen is read,
        // and at least every half frame (so that a program behind skips to
        // what is due now, not to what it saw last).
        if (capture.pulse &&
            (ring.written() <= policy.cursor() || now >= capture.lastLook + CapturePolicy::FRAME_NS / 2)) {
            lookAtPulse(now);
        }
        // The newest index before its arrival time: the callback stores the
        // time first, so the time read is that period's or a later one's.
        const uint64_t head = ring.written();
        const Ticks arrival = lastArrival.load(std::memory_order_acquire);
        const CapturePolicy::Step step = policy.next(ring.oldest(), head, arrival, now);
        switch (step.kind) {
        case CapturePolicy::Step::Read: {
            int16_t sample = 0;                                 // silence
            if (!ring.readWideAt(step.index, sample)) continue; // lapped while reading: look again
            policy.took(step.index);
            ring.markRead(policy.cursor());
            countSkipped();
            noteSampleDrawn(ring.arrivalOf(step.index));
            return sample;
        }
        case CapturePolicy::Step::Silence:
            ring.markRead(policy.cursor());
            countSkipped();
            return wideSample(SILENCE);
        case CapturePolicy::Step::Wait:
            if (!step.forSamples) {
                // A sample not yet due: it is read at the frame after it.
                liveWaitOnFrameClock(step.until);
                break;
            }
            if (capture.pulse) {
                // Due and not come: the one wait on the server's connection.
                liveWaitFor(pulseSoundReady, step.until, sleepOnPulse);
                break;
            }
            mainWaiting.store(true, std::memory_order_relaxed);
            // Against the callback's fence: either it sees the flag, or this
            // wait sees its samples.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            liveWaitFor(captureReady, step.until);
            mainWaiting.store(false, std::memory_order_relaxed);
            break;
        }
    }
}

uint8_t convertCapture() { return cardSample(convertCaptureWide()); }

const AudioSourceOps captureSource = {convertCapture};

} // namespace

std::vector<std::string> captureDeviceNames() {
    std::vector<std::string> names;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

std::string defaultDeviceName(bool isCapture) {
    char* name = nullptr;
    SDL_AudioSpec ignored;
    if (SDL_GetDefaultAudioInfo(&name, &ignored, isCapture ? 1 : 0) != 0 || name == nullptr) return "";
    std::string out = name;
    SDL_free(name);
    return out;
}

bool startCapture(const std::string& device, std::string& reason) {
    stopCapture();
    ring.reset();
    capture = CaptureState{};
    capture.name = device;
    policy.reset(48000, capturePeriodSamples(48000));
    if (!openCapture(device.empty() ? nullptr : device.c_str(), reason)) return false;
    audioSource = &captureSource;
    return true;
}

void stopCapture() {
    closeCapture();
    keeping.store(false);
}

int16_t captureWideSample() { return convertCaptureWide(); }

Ticks captureSampleTime() { return capture.clock; }

uint32_t captureRateHz() { return capture.device != 0 || capture.pulse ? policy.rateHz() : 0; }

void keepCapturedSound() {
    keptTaken = keptWritten.load(std::memory_order_acquire);
    keeping.store(true);
}

size_t capturedSoundWaiting() {
    const uint64_t waiting = keptWritten.load(std::memory_order_acquire) - keptTaken;
    return static_cast<size_t>(waiting < KEPT_SAMPLES ? waiting : KEPT_SAMPLES);
}

size_t takeCapturedSound(int16_t* out, size_t room) {
    const uint64_t written = keptWritten.load(std::memory_order_acquire);
    // Left behind by more than the ring holds: the oldest are gone.
    if (written - keptTaken > KEPT_SAMPLES) keptTaken = written - KEPT_SAMPLES;
    size_t count = 0;
    while (keptTaken < written && count < room) out[count++] = keptSound[keptTaken++ & (KEPT_SAMPLES - 1)];
    return count;
}
