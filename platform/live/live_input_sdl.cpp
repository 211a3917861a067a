// The live machine's one front door to sound (SDL2): chooses between playing
// an --input file and capturing, and owns SDL's audio subsystem.
#include "platform/live/live_input_sdl.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/live/capture.h"
#include "platform/live/capture_sdl.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_sdl.h"
#include "platform/live/playback_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/media/recorder.h"
#include "platform/text/quoted_text.h"

namespace {

bool subsystemUp = false;
std::string inputName;
bool capturing = false;

// ALSA's library prints its own diagnostics on standard error while SDL
// probes for a sound server and a card; without a card that is a screenful of
// noise before our one line that says why. Its error handler is replaced with
// a silent one in the copy of the library that SDL is about to load.
extern "C" void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void quietAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(ignoreAlsaError);
    // Kept loaded, so the handler stays in place for SDL.
}

[[noreturn]] void noSuchDevice(const std::string& wanted, const char* why, const std::vector<std::string>& names) {
    std::fprintf(stderr, "kaleidoscope: %s %s; capture devices:\n", why, quoted(wanted).c_str());
    for (const std::string& n : names) std::fprintf(stderr, "  %s\n", shownName(n).c_str());
    if (names.empty()) std::fprintf(stderr, "  (none)\n");
    std::exit(2);
}

std::vector<std::string> namesOf(const std::vector<CaptureDevice>& devices) {
    std::vector<std::string> names;
    for (const CaptureDevice& d : devices) names.push_back(d.name);
    return names;
}

// The capture device the user asked for by name; empty for the default one.
std::string chooseDevice(const LiveAudioConfig& config, const CaptureBackend& backend) {
    if (!config.device.empty()) {
        const std::vector<CaptureDevice> devices = backend.devices();
        const std::vector<std::string> names = namesOf(devices);
        DeviceMatch m = matchCaptureDevice(devices, config.device);
        if (m.kind == DeviceMatch::Unknown) noSuchDevice(config.device, "no capture device matches", names);
        if (m.kind == DeviceMatch::Ambiguous)
            noSuchDevice(config.device, "more than one capture device matches", m.candidates);
        return m.name;
    }
    // Otherwise the default source has been pointed at the monitor.
    if (config.monitor) return backend.monitorDevice();
    return "";
}

} // namespace

bool initLiveAudioSubsystem(std::string& reason) {
    if (subsystemUp) return true;
    setLiveSdlHints();
    quietAlsa();
    // Monitors of the outputs are capture devices too (--monitor, --device, --list-devices).
    SDL_SetHint("SDL_AUDIO_INCLUDE_MONITORS", "1");
    if (!initAudioWithin(reason)) return false;
    subsystemUp = true;
    syncAudioThreadClock();
    return true;
}

namespace {

// SDL's audio is up; the device chosen and opened.
bool startCaptureDevice(const LiveAudioConfig& config, std::string& reason) {
    const std::vector<const CaptureBackend*> backends = chooseCaptureBackends(captureChoiceFrom(config.capture));
    // SDL's dummy driver "captures" endless silence from no device at all.
    if (backends.front() == &SDL_CAPTURE && sdlAudioIsDummy()) {
        reason = "no capture device: the audio driver is \"dummy\"";
        return false;
    }
    // The first back-end names the devices; one tried after it (SDL's,
    // where the server's own stream cannot open) lists the same.
    const std::string device = chooseDevice(config, *backends.front());
    capturing = true;
    inputName = !device.empty()  ? device
                : config.monitor ? "the monitor of the default output"
                                 : "the default capture device";
    return startCapture(backends, device, config.monitor, reason);
}

} // namespace

bool openLiveAudio(const LiveAudioConfig& config, std::string& reason) {
    resetLiveLatency();
    inputName.clear();
    capturing = false;
    if (!config.input.empty()) {
        const size_t slash = config.input.find_last_of('/');
        inputName = slash == std::string::npos ? config.input : config.input.substr(slash + 1);
        return startPlayback(config.input, config.quiet, reason);
    }
    if (config.monitor && config.device.empty()) {
        // For the default device, when the monitor is not listed by name: the
        // pulse client library (PulseAudio, PipeWire's pulse service) takes the
        // source from PULSE_SOURCE, PipeWire's own client from PIPEWIRE_PROPS.
        setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
        setenv("PIPEWIRE_PROPS", "{ stream.capture.sink=true }", 1);
    }
    if (!initLiveAudioSubsystem(reason) || !startCaptureDevice(config, reason)) {
        // Counts as no capture device: the run goes on without sound.
        if (soundServerAbandoned()) reason = "no capture device: " + soundServerAbandonedWhy();
        return false;
    }
    return true;
}

std::string liveInputName() { return inputName; }

bool liveInputCaptures() { return capturing; }

namespace {

// The captured sound on its way into a recording's track (and a session's).
struct KeptSound {
    bool kept = false;
    bool started = false;
    uint32_t rateHz = 0;
    uint64_t firstFrame = 0; // the video's first frame, where the track starts
    uint64_t written = 0;    // samples in the track so far
};

KeptSound keptSound;

// How far the track may drift from the video before it is put back in step:
// a few frames, more than the capture's looks and periods vary by.
constexpr uint32_t TRACK_TOLERANCE_MS = 50;

// Moves up to `count` kept samples into the track, or drops them.
void passKept(uint64_t count, bool record) {
    static int16_t batch[4096];
    while (count > 0) {
        const size_t n = takeCapturedSound(batch, count < 4096 ? static_cast<size_t>(count) : 4096);
        if (n == 0) return;
        if (record) {
            recordSound(batch, n);
            if (soundPassed != nullptr) soundPassed(batch, n);
            keptSound.written += n;
        }
        count -= n;
    }
}

void recordSilence(uint64_t count) {
    static const int16_t silence[1024] = {};
    keptSound.written += count;
    for (; count > 0;) {
        const size_t n = count < 1024 ? static_cast<size_t>(count) : 1024;
        recordSound(silence, n);
        if (soundPassed != nullptr) soundPassed(silence, n);
        count -= n;
    }
}

} // namespace

int16_t (*liveWideSource())() {
    if (audioSource == nullptr) return nullptr;
    return capturing ? captureWideSample : playbackWideSample;
}

Ticks (*liveSampleTime())() {
    if (audioSource == nullptr) return nullptr;
    return capturing ? captureSampleTime : playbackSampleTime;
}

bool liveSoundHeard() { return audioSource == nullptr || capturing || playbackHeard(); }

uint32_t liveCaptureRateHz() { return capturing ? captureRateHz() : 0; }

void keepLiveSound() {
    if (!capturing || captureRateHz() == 0) return;
    keepCapturedSound();
    keptSound = KeptSound{};
    keptSound.kept = true;
    keptSound.rateHz = captureRateHz();
}

void passLiveSound(uint64_t frame) {
    if (!keptSound.kept) return;
    if (!keptSound.started) {
        // The track starts with the first frame: what came before it is dropped.
        passKept(capturedSoundWaiting(), false);
        keptSound.started = true;
        keptSound.firstFrame = frame;
        return;
    }
    // Frame k of the video shows the sound captured until it was presented:
    // the track holds that much by then, whatever the capture did meanwhile.
    const uint64_t due = (frame - keptSound.firstFrame) * keptSound.rateHz / FRAMES_PER_SECOND;
    const TrackFit fit = fitTrack(keptSound.written, capturedSoundWaiting(), due,
                                  uint64_t{keptSound.rateHz} * TRACK_TOLERANCE_MS / 1000);
    recordSilence(fit.silence);
    passKept(fit.dropped, false);
    passKept(capturedSoundWaiting(), true);
}

void closeLiveAudio() {
    if (soundServerAbandoned()) return; // a stuck call may hold SDL's audio locks: the process's exit ends it
    stopCapture();
    stopPlayback();
    if (subsystemUp && !soundServerAbandoned()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemUp = false;
}

int listCaptureDevices(const std::string& capture) {
    std::string reason;
    if (!initLiveAudioSubsystem(reason)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", reason.c_str());
        return 1;
    }
    const CaptureBackend* backend = chooseCaptureBackends(captureChoiceFrom(capture)).front();
    const std::vector<CaptureDevice> devices = backend->devices();
    if (devices.empty()) {
        if (backend == &SDL_CAPTURE) {
            std::fprintf(stderr, "kaleidoscope: no capture devices (audio driver: %s)\n",
                         SDL_GetCurrentAudioDriver() != nullptr ? SDL_GetCurrentAudioDriver() : "none");
        } else {
            std::fprintf(stderr, "kaleidoscope: no capture devices (capture: %s)\n", backend->name);
        }
        closeLiveAudio();
        return 1;
    }
    for (const CaptureDevice& d : devices) {
        std::printf(d.isDefault     ? "* %s (default)\n"
                    : d.application ? "  %s (application)\n"
                                    : "  %s\n",
                    shownName(d.name).c_str());
    }
    closeLiveAudio();
    return 0;
}
