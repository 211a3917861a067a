// SDL2's capture: the capture callback hands each period, 16-bit mono, to
// the live capture (capture.h) on SDL's audio thread, and wakes the main
// thread only when it waits for a due sample that had not come.
#include "platform/live/capture_sdl.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/live/live_audio.h"
#include "platform/live/live_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/card_sample.h"
#include "platform/text/quoted_text.h"

namespace {

SDL_AudioDeviceID device = 0;
void (*arrivedAt)(const int16_t*, size_t, Ticks) = nullptr;

// The main thread waits in the conversion for the next period.
std::atomic<bool> mainWaiting{false};

void SDLCALL captureCallback(void*, Uint8* stream, int len) {
    const Ticks now = audioThreadNow();
    arrivedAt(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / sizeof(int16_t), now);
    // Only a main thread that waits for sound is woken: otherwise it takes
    // the samples when it next converts (at the latest at the next frame),
    // and a wake-up would find nothing to do.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (mainWaiting.load(std::memory_order_relaxed)) liveWake();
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

bool openSdl(const CaptureRequest& request, CaptureFormat& format, std::string& reason) {
    const char* name = request.device.empty() ? nullptr : request.device.c_str();
    arrivedAt = request.arrived;
    SDL_AudioSpec want = {};
    want.freq = preferredRate(name);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(capturePeriodSamples(static_cast<uint32_t>(want.freq)));
    want.callback = captureCallback;
    SDL_AudioSpec got = {};
    std::string why;
    device = openAudioDeviceWithin(name, true, want, got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE, why);
    if (device == 0) {
        reason = std::string("cannot open capture device ") +
                 (name != nullptr ? quoted(name) : std::string("(default)")) + ": " + why;
        return false;
    }
    format.rateHz = got.freq > 0 ? static_cast<uint32_t>(got.freq) : static_cast<uint32_t>(want.freq);
    format.periodSamples = got.samples > 0 ? got.samples : want.samples;
    // The timeline's last arrival is now, before the first period comes.
    arrivedAt(nullptr, 0, audioThreadNow());
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void closeSdl() {
    closeAudioDeviceWithin(device);
    device = 0;
}

bool sdlOpen() { return device != 0; }

bool sdlStopped() { return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }

void waitOnCallback(bool (*ready)(), Ticks until) {
    mainWaiting.store(true, std::memory_order_relaxed);
    // Against the callback's fence: either it sees the flag, or this wait
    // sees its samples.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    liveWaitFor(ready, until);
    mainWaiting.store(false, std::memory_order_relaxed);
}

// SDL's default device of one direction, by name; empty when it cannot say.
std::string defaultDeviceName(bool isCapture) {
    char* name = nullptr;
    SDL_AudioSpec ignored;
    if (SDL_GetDefaultAudioInfo(&name, &ignored, isCapture ? 1 : 0) != 0 || name == nullptr) return "";
    std::string out = name;
    SDL_free(name);
    return out;
}

// The capture devices SDL lists (monitors included), the default marked.
std::vector<CaptureDevice> sdlDevices() {
    std::vector<CaptureDevice> devices;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name != nullptr) devices.push_back(CaptureDevice{name, false, false, {}});
    }
    // Where SDL cannot name the default, a lone device is the default.
    std::string fallback = defaultDeviceName(true);
    if (fallback.empty() && devices.size() == 1) fallback = devices[0].name;
    if (fallback.empty()) return devices;
    for (CaptureDevice& d : devices) {
        if (d.name == fallback) {
            d.isDefault = true;
            return devices;
        }
    }
    // A default SDL names but does not list: it is listed last.
    if (!devices.empty()) devices.push_back(CaptureDevice{fallback, true, false, {}});
    return devices;
}

// PulseAudio and PipeWire's pulse service list the monitor of each output
// under the output's description.
std::string sdlMonitor() {
    const std::string sink = defaultDeviceName(false);
    if (sink.empty()) return "";
    const std::string monitor = "Monitor of " + sink;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name != nullptr && monitor == name) return monitor;
    }
    return "";
}

} // namespace

const CaptureBackend SDL_CAPTURE = {"sdl",      false,   openSdl,        closeSdl,   sdlOpen,
                                    sdlStopped, nullptr, waitOnCallback, sdlDevices, sdlMonitor};

bool sdlAudioIsDummy() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr && std::strcmp(driver, "dummy") == 0;
}

bool sdlAudioIsPulse() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
}
