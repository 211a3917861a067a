// The live sound card's input from a capture device (SDL2): the default
// device, a named one, or the monitor of the default output.
//
// The capture callback converts each period to card samples in the ring; the
// DSP's conversion takes them on the main thread. A device that stops
// delivering gives silence after STALL_NS, paced like capture, and is opened
// again about once a second when SDL reports it gone.
#include <SDL.h>
#include <cstring>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli/options.h"
#include "platform/live/live.h"
#include "platform/live/live_audio.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"

namespace {

constexpr Ticks MS = 1000000;
constexpr Ticks STALL_NS = 100 * MS;        // no period for this long: silence
constexpr Ticks DEVICE_CHECK_NS = 100 * MS; // how often SDL is asked whether the device is still there
constexpr Ticks REOPEN_NS = 1000 * MS;      // how often a lost device is looked for
constexpr uint32_t CONVERSIONS_PER_CHECK = 256;
constexpr uint8_t SILENCE = 128;

bool subsystemUp = false;

SampleRing ring;

struct CaptureState {
    SDL_AudioDeviceID device = 0;
    bool named = false; // open `name` rather than the default device
    std::string name;
    uint32_t rateHz = 48000;
    uint32_t periodSamples = 512;
    uint64_t cursor = 0; // the index after the last sample converted
    bool silent = false; // the device stopped delivering: silence on the clock
    uint32_t silenceLeft = 0;
    Ticks silenceDue = 0;
    Ticks nextCheck = 0;
    Ticks nextReopen = 0;
    uint32_t sinceCheck = 0;
};

CaptureState capture;
std::atomic<Ticks> lastArrival{0};

Ticks periodNs() { return static_cast<Ticks>(capture.periodSamples) * 1000000000ull / capture.rateHz; }

void SDLCALL captureCallback(void*, Uint8* stream, int len) {
    Ticks now = audioThreadNow();
    // Before the samples are published, so a reader that sees them sees this too.
    lastArrival.store(now, std::memory_order_relaxed);
    ring.writeFrames(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / sizeof(int16_t), now);
    liveWake();
}

std::vector<std::string> captureDeviceNames() {
    std::vector<std::string> names;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

// SDL's default device of one direction, by name; empty when it cannot say.
std::string defaultDeviceName(int isCapture, SDL_AudioSpec* format) {
    char* name = nullptr;
    SDL_AudioSpec ignored;
    if (SDL_GetDefaultAudioInfo(&name, format != nullptr ? format : &ignored, isCapture) != 0 || name == nullptr)
        return "";
    std::string out = name;
    SDL_free(name);
    return out;
}

// The rate the device would rather run at, when SDL knows it.
int preferredRate(const char* name) {
    SDL_AudioSpec format = {};
    if (name == nullptr) {
        if (!defaultDeviceName(1, &format).empty() && format.freq > 0) return format.freq;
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
    SDL_AudioSpec want = {};
    want.freq = preferredRate(name);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(capturePeriodSamples(static_cast<uint32_t>(want.freq)));
    want.callback = captureCallback;
    SDL_AudioSpec got = {};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 1, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        reason = std::string("cannot open capture device ") +
                 (name != nullptr ? "\"" + std::string(name) + "\"" : "(default)") + ": " + SDL_GetError();
        return false;
    }
    capture.device = device;
    capture.rateHz = got.freq > 0 ? static_cast<uint32_t>(got.freq) : static_cast<uint32_t>(want.freq);
    capture.periodSamples = got.samples > 0 ? got.samples : want.samples;
    lastArrival.store(audioThreadNow(), std::memory_order_release);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void closeCapture() {
    if (capture.device != 0) SDL_CloseAudioDevice(capture.device);
    capture.device = 0;
}

// The device the user chose, or the default one when that is gone too.
void reopenCapture() {
    std::string reason;
    if (capture.named && openCapture(capture.name.c_str(), reason)) return;
    openCapture(nullptr, reason);
}

void checkDevice(Ticks now) {
    if (now < capture.nextCheck) return;
    capture.nextCheck = now + DEVICE_CHECK_NS;
    if (capture.device != 0 && SDL_GetAudioDeviceStatus(capture.device) == SDL_AUDIO_STOPPED) {
        closeCapture();
        capture.nextReopen = now + REOPEN_NS;
    }
    if (capture.device == 0 && now >= capture.nextReopen) {
        reopenCapture();
        capture.nextReopen = now + REOPEN_NS;
    }
}

bool captureReady() { return ring.written() > capture.cursor; }

uint8_t convertCapture() {
    ++runStats.samplesRead;
    if (++capture.sinceCheck >= CONVERSIONS_PER_CHECK) {
        capture.sinceCheck = 0;
        checkDevice(machine->now());
    }
    for (;;) {
        uint64_t h = ring.written();
        uint64_t n = captureReadIndex(capture.cursor, h, capture.periodSamples);
        if (n < ring.oldest()) n = ring.oldest();
        if (n < h && machine->now() > lastArrival.load(std::memory_order_acquire) + STALL_NS) {
            // The device stopped delivering: what it left is no longer the present.
            runStats.samplesSkipped += h - capture.cursor;
            capture.cursor = h;
            ring.markRead(h);
            continue;
        }
        if (n < h) {
            uint8_t sample = SILENCE;
            if (!ring.readAt(n, sample)) continue; // lapped while reading: look again
            runStats.samplesSkipped += n - capture.cursor;
            capture.cursor = n + 1;
            ring.markRead(capture.cursor);
            capture.silent = false;
            noteSampleDrawn(ring.arrivalOf(n));
            return sample;
        }
        if (capture.silent && capture.silenceLeft > 0) {
            --capture.silenceLeft;
            return SILENCE;
        }
        Ticks now = machine->now();
        checkDevice(now);
        Ticks deadline = capture.silent ? capture.silenceDue : lastArrival.load(std::memory_order_acquire) + STALL_NS;
        if (deadline > now && liveWaitFor(captureReady, deadline)) continue;
        if (captureReady()) continue;
        now = machine->now();
        if (now < deadline) continue;
        if (!capture.silent) {
            capture.silent = true;
            capture.silenceDue = now;
        }
        // One period of silence per period of time, as the device would have given.
        capture.silenceLeft = capture.periodSamples;
        capture.silenceDue = std::max(capture.silenceDue + periodNs(), now);
    }
}

const AudioSourceOps captureSource = {convertCapture};

[[noreturn]] void noSuchDevice(const std::string& wanted, const char* why, const std::vector<std::string>& names) {
    std::fprintf(stderr, "kaleidoscope: %s \"%s\"; capture devices:\n", why, wanted.c_str());
    for (const std::string& n : names) std::fprintf(stderr, "  %s\n", n.c_str());
    if (names.empty()) std::fprintf(stderr, "  (none)\n");
    std::exit(2);
}

// What the user asked for: true with `name` set for a named device, false for the default one.
bool chooseDevice(std::string& name) {
    if (!options.device.empty()) {
        std::vector<std::string> names = captureDeviceNames();
        DeviceMatch m = matchDevice(names, options.device);
        if (m.kind == DeviceMatch::Unknown) noSuchDevice(options.device, "no capture device matches", names);
        if (m.kind == DeviceMatch::Ambiguous)
            noSuchDevice(options.device, "more than one capture device matches", m.candidates);
        name = m.name;
        return true;
    }
    if (options.monitor) {
        // PulseAudio and PipeWire's pulse service list the monitor of each
        // output under the output's description.
        std::string sink = defaultDeviceName(0, nullptr);
        if (!sink.empty()) {
            std::string monitor = "Monitor of " + sink;
            for (const std::string& n : captureDeviceNames()) {
                if (n == monitor) {
                    name = n;
                    return true;
                }
            }
        }
        // Otherwise the default source has been pointed at the monitor.
    }
    return false;
}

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

} // namespace

bool initLiveAudioSubsystem(std::string& reason) {
    if (subsystemUp) return true;
    setLiveSdlHints();
    quietAlsa();
    // Monitors of the outputs are capture devices too (--monitor, --device, --list-devices).
    SDL_SetHint("SDL_AUDIO_INCLUDE_MONITORS", "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = std::string("cannot start audio: ") + SDL_GetError();
        return false;
    }
    subsystemUp = true;
    syncAudioThreadClock();
    return true;
}

bool startLiveAudio(std::string& reason) {
    resetLiveLatency();
    if (!options.input.empty()) return startFilePlayback(options.input, reason);
    if (options.monitor && options.device.empty()) {
        // For the default device, when the monitor is not listed by name: the
        // pulse client library (PulseAudio, PipeWire's pulse service) takes the
        // source from PULSE_SOURCE, PipeWire's own client from PIPEWIRE_PROPS.
        setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
        setenv("PIPEWIRE_PROPS", "{ stream.capture.sink=true }", 1);
    }
    if (!initLiveAudioSubsystem(reason)) return false;
    // SDL's dummy driver "captures" endless silence from no device at all.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver != nullptr && std::strcmp(driver, "dummy") == 0) {
        reason = "no capture device: the audio driver is \"dummy\"";
        return false;
    }
    ring.reset();
    capture = CaptureState{};
    capture.named = chooseDevice(capture.name);
    if (!openCapture(capture.named ? capture.name.c_str() : nullptr, reason)) return false;
    audioSource = &captureSource;
    return true;
}

void stopLiveAudio() {
    closeCapture();
    stopFilePlayback();
    if (subsystemUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemUp = false;
}

int listCaptureDevices() {
    std::string reason;
    if (!initLiveAudioSubsystem(reason)) {
        std::fprintf(stderr, "kaleidoscope: %s\n", reason.c_str());
        return 1;
    }
    std::vector<std::string> names = captureDeviceNames();
    // Where SDL cannot name the default, a lone device is the default.
    std::string fallback = defaultDeviceName(1, nullptr);
    if (fallback.empty() && names.size() == 1) fallback = names[0];
    if (names.empty()) {
        std::fprintf(stderr, "kaleidoscope: no capture devices (audio driver: %s)\n",
                     SDL_GetCurrentAudioDriver() != nullptr ? SDL_GetCurrentAudioDriver() : "none");
        stopLiveAudio();
        return 1;
    }
    bool defaultListed = false;
    for (const std::string& n : names) {
        bool isDefault = !defaultListed && n == fallback;
        defaultListed = defaultListed || isDefault;
        std::printf(isDefault ? "* %s (default)\n" : "  %s\n", n.c_str());
    }
    if (!defaultListed && !fallback.empty()) std::printf("* %s (default)\n", fallback.c_str());
    stopLiveAudio();
    return 0;
}
