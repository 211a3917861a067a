// Sound from a PulseAudio server, read on the program's own thread (see the header).
#include "platform/live/capture_pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/live/capture_sdl.h"
#include "platform/live/live_sdl.h"
#include "platform/live/pulse_loop.h"
#include "platform/live/pulse_stream.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/card_sample.h"
#include "platform/machine/machine.h"

namespace {

struct PulseCapture {
    PulseLoop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    uint32_t rate = 0;
    PulseStreamReader reader;
    bool failed = false;
};

PulseCapture pulse;

using SteadyClock = std::chrono::steady_clock;

// One turn of the loop: waits at most `timeoutUs` for the server, then
// handles what came. False when the loop failed.
bool turnLoop(int timeoutUs) { return turnPulseLoop(pulse.loop, timeoutUs) >= 0; }

// Runs the loop until `done` says so, the time is up or a stop is asked for.
template <class Done>
bool runUntil(Done done, SteadyClock::time_point deadline) {
    while (!done()) {
        const auto now = SteadyClock::now();
        if (now >= deadline || stopRequested != 0) return false;
        // A stop request is looked at at least every 50 ms.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        const int timeout = static_cast<int>(left < 50000 ? left : 50000);
        if (!turnLoop(timeout)) return false;
    }
    return true;
}

bool contextSettled() {
    const pa_context_state_t s = pa_context_get_state(pulse.context);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

bool streamSettled() {
    const pa_stream_state_t s = pa_stream_get_state(pulse.stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
}

std::string contextError() { return pa_strerror(pa_context_errno(pulse.context)); }

// The source whose description SDL lists as `device`.
struct SourceSearch {
    std::string description;
    std::string name;
    bool done = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* search = static_cast<SourceSearch*>(data);
    if (eol != 0) {
        search->done = true;
        return;
    }
    if (info != nullptr && search->name.empty() && info->description != nullptr &&
        search->description == info->description) {
        search->name = info->name;
    }
}

} // namespace

bool openPulseCapture(const std::string& device, uint32_t fragmentSamples, int limitMs, std::string& reason) {
    closePulseCapture();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    pulse.loop = newPulseLoop();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "kaleidoscope");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "kaleidoscope");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "kaleidoscope");
    // The sound through the socket, not shared memory: shared blocks are
    // given back one message each, which wakes the server for every fragment.
    pa_proplist_sets(props, "context.force.disable.shm", "yes");
    pulse.context = pa_context_new_with_proplist(pulseLoopApi(pulse.loop), "kaleidoscope", props);
    pa_proplist_free(props);
    if (pulse.context == nullptr || pa_context_connect(pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !runUntil(contextSettled, deadline) || pa_context_get_state(pulse.context) != PA_CONTEXT_READY) {
        reason = pulse.context != nullptr && pa_context_get_state(pulse.context) == PA_CONTEXT_FAILED
                     ? "cannot reach the sound server: " + contextError()
                     : "the sound server did not answer";
        closePulseCapture();
        return false;
    }

    SourceSearch search;
    search.description = device;
    if (!device.empty()) {
        pa_operation* op = pa_context_get_source_info_list(pulse.context, onSource, &search);
        const bool listed = op != nullptr && runUntil([&search] { return search.done; }, deadline);
        if (op != nullptr) pa_operation_unref(op);
        if (!listed || search.name.empty()) {
            reason = "the sound server lists no source described as that";
            closePulseCapture();
            return false;
        }
    }

    // The source's own rate (FIX_RATE), so that the server does not resample.
    const pa_sample_spec format = {PA_SAMPLE_S16NE, 48000, 1};
    pulse.stream = pa_stream_new(pulse.context, "sound input", &format, nullptr);
    // The server's fragment is what the program waits for at most; a second
    // of sound at most waits in the server while the program does not read.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(96000 * sizeof(int16_t));
    attr.tlength = UINT32_MAX;
    attr.prebuf = UINT32_MAX;
    attr.minreq = UINT32_MAX;
    attr.fragsize = static_cast<uint32_t>(fragmentSamples * sizeof(int16_t));
    // A device asked for by name is that device: when it goes, the stream
    // ends and the capture opens it again when it is back (as SDL's does),
    // rather than the server moving it elsewhere. The default one may move.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE);
    if (!device.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pulse.stream == nullptr ||
        pa_stream_connect_record(pulse.stream, device.empty() ? nullptr : search.name.c_str(), &attr, flags) < 0 ||
        !runUntil(streamSettled, deadline) || pa_stream_get_state(pulse.stream) != PA_STREAM_READY) {
        reason = "cannot record from the sound server: " + contextError();
        closePulseCapture();
        return false;
    }
    const pa_sample_spec* got = pa_stream_get_sample_spec(pulse.stream);
    pulse.rate = got != nullptr && got->rate > 0 ? got->rate : 48000;
    pulse.failed = false;
    return true;
}

void closePulseCapture() {
    if (pulse.stream != nullptr) {
        pa_stream_disconnect(pulse.stream);
        pa_stream_unref(pulse.stream);
    }
    if (pulse.context != nullptr) {
        pa_context_disconnect(pulse.context);
        pa_context_unref(pulse.context);
    }
    freePulseLoop(pulse.loop);
    pulse = PulseCapture{};
}

bool pulseCaptureOpen() { return pulse.stream != nullptr; }

uint32_t pulseCaptureRate() { return pulse.rate; }

bool pulseCaptureFailed() { return pulse.failed; }

size_t drainPulseCapture(void (*take)(const int16_t* samples, size_t count)) {
    if (pulse.stream == nullptr || pulse.failed) return 0;
    // What the connection holds, without waiting.
    for (int i = 0; i < 64; ++i) {
        const int dispatched = turnPulseLoop(pulse.loop, 0);
        if (dispatched < 0) {
            pulse.failed = true;
            return 0;
        }
        if (dispatched == 0) break;
    }
    if (pa_context_get_state(pulse.context) != PA_CONTEXT_READY ||
        pa_stream_get_state(pulse.stream) != PA_STREAM_READY) {
        pulse.failed = true;
        return 0;
    }
    const size_t came = pulse.reader.drain(pulse.stream, take);
    if (pulse.reader.failed) pulse.failed = true;
    return came;
}

void waitForPulseSound(uint64_t timeoutNs) {
    if (pulse.loop == nullptr || pulse.failed) {
        // Nothing will come: the time passes all the same (never a spin).
        std::this_thread::sleep_for(std::chrono::nanoseconds(timeoutNs < 1000000000 ? timeoutNs : 1000000000));
        return;
    }
    const uint64_t us = timeoutNs / 1000;
    const int timeout = static_cast<int>(us < 1000000 ? us : 1000000);
    if (!turnLoop(timeout)) pulse.failed = true;
}

namespace {

// The server's fragment. Each one costs the server a render of the sink and
// a wake-up of its main thread, so it is made as large as the picture
// allows: the sink renders a fragment ahead of playing it, and the policy
// shows each sample when it is due, so a larger fragment shows the sound no
// later, only longer after it came. KALEIDO_PULSE_FRAGMENT for measuring.
uint32_t pulseFragmentSamples() {
    const char* given = std::getenv("KALEIDO_PULSE_FRAGMENT");
    const long n = given != nullptr ? std::strtol(given, nullptr, 10) : 0;
    return n >= 64 && n <= 16384 ? static_cast<uint32_t>(n) : 2048;
}

bool openTable(const CaptureRequest& request, CaptureFormat& format, std::string& reason) {
    const uint32_t fragment = pulseFragmentSamples();
    if (!openPulseCapture(request.device, fragment, SOUND_SERVER_LIMIT_MS, reason)) return false;
    format.rateHz = pulseCaptureRate();
    format.periodSamples = fragment;
    return true;
}

void sleepOnPulse(Ticks until) {
    const Ticks now = machine->now();
    if (until > now) waitForPulseSound(until - now);
}

void waitOnConnection(bool (*ready)(), Ticks until) { liveWaitFor(ready, until, sleepOnPulse); }

// SDL's pulseaudio driver lists the sources by their descriptions, as the
// stream is opened by.
std::vector<CaptureDevice> listedBySdl() { return SDL_CAPTURE.devices(); }
std::string monitorBySdl() { return SDL_CAPTURE.monitorDevice(); }

} // namespace

const CaptureBackend PULSE_CAPTURE = {"pulse",           true,
                                      openTable,         closePulseCapture,
                                      pulseCaptureOpen,  pulseCaptureFailed,
                                      drainPulseCapture, waitOnConnection,
                                      listedBySdl,       monitorBySdl};
