// Sound from a capture back-end: the default device, a named one, or the
// monitor of the default output.
//
// A pushing back-end (SDL's capture callback) puts each period, 16-bit, in the
// ring; the DSP's conversion takes them on the main thread as the capture
// policy (capture_policy.h) says: each sample at its time on the capture's
// timeline, in order while the program keeps up, silence when the device
// stops delivering, and the device opened again when it is gone. A sample not
// yet due is waited for on the frame clock (the samples of a frame are read
// together, at its start), so the main thread wakes for a frame, not for each
// period; the callback wakes it only when a due sample is missing.
//
// A looked-at back-end (a sound server's own stream, read on the program's
// thread): nothing wakes for the server's fragments; what came is looked at
// when the program has read all it saw (or half a frame after the last look),
// and the timeline is fed by those looks.
#include "platform/live/capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/capture/capture_policy.h"
#include "platform/capture/capture_reader.h"
#include "platform/capture/sample_ring.h"
#include "platform/live/capture_pipewire.h"
#include "platform/live/capture_pulse.h"
#include "platform/live/capture_sdl.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/card_sample.h"
#include "platform/machine/machine.h"
#include "platform/text/quoted_text.h"

namespace {

// How long a PipeWire daemon has to answer before auto passes it over.
constexpr int PIPEWIRE_PROBE_MS = 1000;

SampleRing ring;
CapturePolicy policy;
CaptureReader reader;

struct CaptureState {
    std::vector<const CaptureBackend*> backends; // tried in order at each open
    const CaptureBackend* current = nullptr;     // the one opened last
    CaptureRequest request;
    Ticks lastLook = 0;
    Ticks lookTime = 0;
};

CaptureState capture;

bool captureOpen() { return capture.current != nullptr && capture.current->isOpen(); }
bool captureLooks() { return captureOpen() && capture.current->looks; }

// The sound as captured (16-bit, before the card's conversion), kept for a
// recording while asked: the back-end writes, the program's thread takes it
// at each frame, long before the ring comes round.
constexpr size_t KEPT_SAMPLES = size_t{1} << 17;
int16_t keptSound[KEPT_SAMPLES];
std::atomic<uint64_t> keptWritten{0};
std::atomic<bool> keeping{false};
uint64_t keptTaken = 0;
// Where kept sample 0 is in the ring: every sample the ring takes is kept
// too, so the ring's index of a kept sample is this plus its own index.
std::atomic<uint64_t> keptOrigin{0};
std::atomic<bool> keptOriginKnown{false};

void keepSound(const int16_t* samples, size_t count) {
    const uint64_t at = keptWritten.load(std::memory_order_relaxed);
    if (!keptOriginKnown.load(std::memory_order_relaxed)) {
        // Before the samples are published: whoever sees them sees this.
        keptOrigin.store(ring.written() - count - at, std::memory_order_relaxed);
        keptOriginKnown.store(true, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < count; ++i) keptSound[(at + i) & (KEPT_SAMPLES - 1)] = samples[i];
    keptWritten.store(at + count, std::memory_order_release);
}

// A pushing back-end's period, on its thread.
void arrived(const int16_t* samples, size_t count, Ticks arrival) {
    // Before the samples are published, so a reader that sees them sees this too.
    reader.lastArrival.store(arrival, std::memory_order_relaxed);
    ring.writeFrames(samples, count, arrival);
    if (keeping.load(std::memory_order_relaxed)) keepSound(samples, count);
}

// A looked-at back-end: what came since the last look goes into the ring.
void takeLooked(const int16_t* samples, size_t count) {
    // Stamped with when it came at the earliest, not with when it was looked
    // at: the sound-to-screen latency counts the wait in the connection.
    const Ticks earliest = policy.earliestArrival(ring.written() + count);
    ring.writeFrames(samples, count, earliest != 0 && earliest < capture.lookTime ? earliest : capture.lookTime);
    if (keeping.load(std::memory_order_relaxed)) keepSound(samples, count);
}

void lookAt(Ticks now) {
    capture.lookTime = now;
    if (capture.current->look(takeLooked) > 0) reader.lastArrival.store(now, std::memory_order_relaxed);
    policy.lookedAt(ring.written(), now);
    capture.lastLook = now;
}

bool readyAfterLook() {
    lookAt(machine->now());
    return reader.ready();
}

bool ready() { return reader.ready(); }

bool openCapture(std::string& reason) {
    for (const CaptureBackend* backend : capture.backends) {
        CaptureFormat format;
        reader.lastArrival.store(backend->looks ? machine->now() : audioThreadNow(), std::memory_order_release);
        if (!backend->open(capture.request, format, reason)) continue;
        capture.current = backend;
        policy.setFormat(format.rateHz, format.periodSamples);
        policy.useLooks(backend->looks);
        if (backend->looks) {
            const Ticks now = machine->now();
            reader.lastArrival.store(now, std::memory_order_release);
            capture.lastLook = now;
        }
        return true;
    }
    return false;
}

void closeCapture() {
    if (capture.current != nullptr) capture.current->close();
}

// The device the user chose, and no other: while it is gone the capture
// stays closed (silence, and the no-sound hint that names it) and it is
// looked for again until it is back. Without a choice, the default device.
void checkDevice(Ticks now) {
    if (!policy.deviceCheckDue(now) || soundServerAbandoned()) return;
    const bool open = captureOpen();
    const bool stopped = open && capture.current->stopped();
    std::string reason;
    switch (policy.deviceAction(open, stopped, now)) {
    case CapturePolicy::DeviceAction::Close: closeCapture(); break;
    case CapturePolicy::DeviceAction::Reopen: openCapture(reason); break;
    case CapturePolicy::DeviceAction::None: break;
    }
}

void beforeStep(Ticks now) {
    checkDevice(now);
    // A looked-at stream is looked at when all that was seen is read, and at
    // least every half frame (so that a program behind skips to what is due
    // now, not to what it saw last).
    if (captureLooks() && (!reader.ready() || now >= capture.lastLook + CapturePolicy::FRAME_NS / 2)) lookAt(now);
}

void waitForSamples(Ticks until) {
    if (!captureOpen()) {
        liveWaitFor(ready, until);
        return;
    }
    // Due and not come: the one wait on the back-end.
    capture.current->waitForSound(capture.current->looks ? readyAfterLook : ready, until);
}

Ticks machineNow() { return machine->now(); }

const CaptureReaderOps LIVE_OPS = {machineNow,           livePausesSoFar, beforeStep,
                                   liveWaitOnFrameClock, waitForSamples,  noteSampleDrawn};

uint8_t convertCapture() {
    const int16_t wide = reader.next();
    return cardSampleFromFrame(&wide, 1);
}

const AudioSourceOps captureSource = {convertCapture};

} // namespace

bool parseCaptureChoice(const std::string& name, CaptureChoice& choice) {
    static const struct {
        const char* name;
        CaptureChoice choice;
    } CHOICES[] = {{"auto", CaptureChoice::Auto},
                   {"sdl", CaptureChoice::Sdl},
                   {"pulse", CaptureChoice::Pulse},
                   {"pipewire", CaptureChoice::PipeWire}};
    for (const auto& c : CHOICES) {
        if (name == c.name) {
            choice = c.choice;
            return true;
        }
    }
    return false;
}

// The environment's choice is no error of the command line: a name that is
// none is said once, and the choice is auto's.
CaptureChoice captureChoiceFrom(const std::string& given) {
    CaptureChoice choice = CaptureChoice::Auto;
    if (!given.empty() && parseCaptureChoice(given, choice)) return choice;
    const char* env = std::getenv("KALEIDO_CAPTURE");
    if (env == nullptr || *env == '\0') return CaptureChoice::Auto;
    if (parseCaptureChoice(env, choice)) return choice;
    static bool warned = false;
    if (!warned) {
        std::fprintf(stderr,
                     "kaleidoscope: warning: KALEIDO_CAPTURE needs sdl, pulse, pipewire or auto, not %s; auto "
                     "chooses\n",
                     quoted(env).c_str());
        warned = true;
    }
    return CaptureChoice::Auto;
}

std::vector<const CaptureBackend*> chooseCaptureBackends(CaptureChoice choice) {
    switch (choice) {
    case CaptureChoice::Sdl: return {&SDL_CAPTURE};
    case CaptureChoice::Pulse: return {&PULSE_CAPTURE};
    case CaptureChoice::PipeWire: return {&PIPEWIRE_CAPTURE};
    case CaptureChoice::Auto: break;
    }
    // The server's own stream where SDL talks to a PulseAudio server; a
    // PipeWire graph's own where a PipeWire daemon answers (and no PulseAudio
    // layer does); SDL's capture otherwise.
    if (sdlAudioIsPulse()) return {&PULSE_CAPTURE, &SDL_CAPTURE};
    if (pipewireAnswers(PIPEWIRE_PROBE_MS)) return {&PIPEWIRE_CAPTURE, &SDL_CAPTURE};
    return {&SDL_CAPTURE};
}

bool startCapture(const std::vector<const CaptureBackend*>& backends, const std::string& device, bool monitor,
                  std::string& reason) {
    stopCapture();
    ring.reset();
    capture = CaptureState{};
    capture.backends = backends;
    capture.request.device = device;
    capture.request.monitor = monitor;
    capture.request.arrived = arrived;
    reader.ring = &ring;
    reader.policy = &policy;
    reader.ops = &LIVE_OPS;
    reader.restart(0);
    policy.reset(48000, capturePeriodSamples(48000));
    if (!openCapture(reason)) return false;
    audioSource = &captureSource;
    return true;
}

void stopCapture() {
    closeCapture();
    keeping.store(false);
}

int16_t captureWideSample() { return reader.next(); }

Ticks captureSampleTime() { return reader.clock; }

uint32_t captureRateHz() { return captureOpen() ? policy.rateHz() : 0; }

void keepCapturedSound() {
    keptTaken = keptWritten.load(std::memory_order_acquire);
    keptOriginKnown.store(false, std::memory_order_relaxed);
    keeping.store(true);
}

namespace {

// The kept sound goes as far as the picture has come (the reader's cursor),
// not as far as it has arrived: samples wait in the timeline until they are
// due, and a recording's track keeps in step with what its frames show.
uint64_t keptShown() {
    const uint64_t written = keptWritten.load(std::memory_order_acquire);
    if (written == keptTaken) return written;
    const uint64_t origin = keptOrigin.load(std::memory_order_relaxed);
    const uint64_t cursor = policy.cursor();
    return std::min(written, cursor > origin ? cursor - origin : 0);
}

} // namespace

size_t capturedSoundWaiting() {
    const uint64_t shown = keptShown();
    const uint64_t waiting = shown > keptTaken ? shown - keptTaken : 0;
    return static_cast<size_t>(waiting < KEPT_SAMPLES ? waiting : KEPT_SAMPLES);
}

size_t takeCapturedSound(int16_t* out, size_t room) {
    // Left behind by more than the ring holds: the oldest are gone.
    const uint64_t all = keptWritten.load(std::memory_order_acquire);
    if (all - keptTaken > KEPT_SAMPLES) keptTaken = all - KEPT_SAMPLES;
    const uint64_t written = keptShown();
    size_t count = 0;
    while (keptTaken < written && count < room) out[count++] = keptSound[keptTaken++ & (KEPT_SAMPLES - 1)];
    return count;
}
