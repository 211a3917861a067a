// Sound from a PipeWire graph, read on the program's own thread (see the header).
//
// The graph is listed through the registry: sources (Audio/Source), sinks
// (Audio/Sink, whose monitors are captured with stream.capture.sink) and
// playing applications (Stream/Output/Audio). A source or a monitor is the
// session manager's to link (target.object); an application is linked here,
// each of its output ports to our stream's port of the same channel, for no
// session manager links a capture stream to another stream. What came waits
// in the stream's buffers until the program looks.
#include "platform/live/capture_pipewire.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/live/live_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/card_sample.h"
#include "platform/machine/machine.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct GraphNode {
    uint32_t id = 0;
    std::string name;        // node.name
    std::string description; // node.description (or the name)
    std::string mediaClass;
    std::string appName; // application.name
    std::string binary;  // application.process.binary
};

struct GraphPort {
    uint32_t id = 0;
    uint32_t node = 0;
    bool output = false;
    std::string channel; // audio.channel
};

struct Graph {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    std::vector<GraphNode> nodes;
    std::vector<GraphPort> ports;
    int syncSeq = -1;
    bool synced = false;
    bool failed = false; // the daemon went away, or refused us
    std::string error;

    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<pw_proxy*> links;
    uint32_t appNode = 0; // the application captured alone; 0: none
    uint32_t watched = 0; // the node whose going away ends the capture; 0: none
    bool streamFailed = false;
};

Graph graph;
bool initialised = false;

// The most buffers a stream takes.
constexpr int MOST_BUFFERS = 64;

constexpr const char* SOURCE_CLASS = "Audio/Source";
constexpr const char* SINK_CLASS = "Audio/Sink";
constexpr const char* APP_CLASS = "Stream/Output/Audio";

std::string text(const spa_dict* props, const char* key) {
    const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return v != nullptr ? v : "";
}

uint32_t number(const spa_dict* props, const char* key) {
    const std::string v = text(props, key);
    return v.empty() ? 0 : static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}

void onGlobal(void*, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        GraphNode n;
        n.id = id;
        n.name = text(props, PW_KEY_NODE_NAME);
        n.description = text(props, PW_KEY_NODE_DESCRIPTION);
        if (n.description.empty()) n.description = n.name;
        n.mediaClass = text(props, PW_KEY_MEDIA_CLASS);
        n.appName = text(props, PW_KEY_APP_NAME);
        n.binary = text(props, PW_KEY_APP_PROCESS_BINARY);
        graph.nodes.push_back(n);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        GraphPort p;
        p.id = id;
        p.node = number(props, PW_KEY_NODE_ID);
        p.output = text(props, PW_KEY_PORT_DIRECTION) == "out";
        p.channel = text(props, PW_KEY_AUDIO_CHANNEL);
        graph.ports.push_back(p);
    }
}

void onGlobalRemove(void*, uint32_t id) {
    if (id == graph.watched) graph.streamFailed = true;
    graph.nodes.erase(
        std::remove_if(graph.nodes.begin(), graph.nodes.end(), [id](const GraphNode& n) { return n.id == id; }),
        graph.nodes.end());
    graph.ports.erase(
        std::remove_if(graph.ports.begin(), graph.ports.end(), [id](const GraphPort& p) { return p.id == id; }),
        graph.ports.end());
}

const pw_registry_events REGISTRY_EVENTS = {PW_VERSION_REGISTRY_EVENTS, onGlobal, onGlobalRemove};

void onCoreDone(void*, uint32_t id, int seq) {
    if (id == PW_ID_CORE && seq == graph.syncSeq) graph.synced = true;
}

void onCoreError(void*, uint32_t id, int, int res, const char* message) {
    // Errors of our own links are not the daemon's end.
    if (id != PW_ID_CORE) return;
    graph.failed = true;
    graph.streamFailed = true;
    graph.error = message != nullptr ? message : std::strerror(-res);
}

pw_core_events coreEvents() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDone;
    e.error = onCoreError;
    return e;
}
const pw_core_events CORE_EVENTS = coreEvents();

// One turn of the loop: waits at most `timeoutMs` for the daemon or the
// stream, then handles what came. How many sources it handled, or negative
// when the loop failed. (The library's macro compares an unsigned version
// with a signed one, which clang's checks see at the place it is used.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
int turnLoop(int timeoutMs) { return pw_loop_iterate(graph.loop, timeoutMs); }
#pragma GCC diagnostic pop

// Runs the loop until `done` says so, the time is up or a stop is asked for.
template <class Done>
bool runUntil(Done done, SteadyClock::time_point deadline) {
    while (!done()) {
        const auto now = SteadyClock::now();
        if (now >= deadline || stopRequested != 0 || graph.failed) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A stop request is looked at at least every 50 ms.
        if (turnLoop(static_cast<int>(std::min<long long>(std::max<long long>(left, 1), 50))) < 0) {
            return false;
        }
    }
    return true;
}

// Everything the daemon has told so far has been handled.
bool roundTrip(SteadyClock::time_point deadline) {
    graph.synced = false;
    graph.syncSeq = pw_core_sync(graph.core, PW_ID_CORE, 0);
    return runUntil([] { return graph.synced; }, deadline);
}

void disconnect() {
    for (pw_proxy* link : graph.links) pw_proxy_destroy(link);
    if (graph.stream != nullptr) pw_stream_destroy(graph.stream);
    if (graph.registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(graph.registry));
    if (graph.core != nullptr) pw_core_disconnect(graph.core);
    if (graph.context != nullptr) pw_context_destroy(graph.context);
    if (graph.loop != nullptr) {
        pw_loop_leave(graph.loop);
        pw_loop_destroy(graph.loop);
    }
    graph = Graph{};
}

// Connects and lists the graph; false with the reason.
bool connect(SteadyClock::time_point deadline, std::string& reason) {
    disconnect();
    if (!initialised) {
        pw_init(nullptr, nullptr);
        initialised = true;
    }
    graph.loop = pw_loop_new(nullptr);
    if (graph.loop == nullptr) {
        reason = "cannot make a loop for PipeWire";
        return false;
    }
    pw_loop_enter(graph.loop);
    graph.context = pw_context_new(graph.loop, nullptr, 0);
    graph.core = graph.context != nullptr
                     ? pw_context_connect(graph.context, pw_properties_new(PW_KEY_APP_NAME, "kaleidoscope", nullptr), 0)
                     : nullptr;
    if (graph.core == nullptr) {
        reason = "cannot reach the PipeWire daemon";
        disconnect();
        return false;
    }
    pw_core_add_listener(graph.core, &graph.coreListener, &CORE_EVENTS, nullptr);
    graph.registry = pw_core_get_registry(graph.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(graph.registry, &graph.registryListener, &REGISTRY_EVENTS, nullptr);
    if (!roundTrip(deadline)) {
        reason = graph.failed ? "PipeWire refused us: " + graph.error : "the PipeWire daemon did not answer";
        disconnect();
        return false;
    }
    return true;
}

// What a node is listed as, empty when it is not something to capture.
std::string listedName(const GraphNode& n) {
    if (n.mediaClass == SOURCE_CLASS) return n.description;
    if (n.mediaClass == SINK_CLASS) return "Monitor of " + n.description;
    if (n.mediaClass == APP_CLASS) return !n.appName.empty() ? n.appName : !n.binary.empty() ? n.binary : n.description;
    return "";
}

// ---- The stream.

void onStreamState(void*, pw_stream_state, pw_stream_state state, const char*) {
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) graph.streamFailed = true;
}

void onParamChanged(void*, uint32_t id, const spa_pod* param) {
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0) return;
    graph.rate = info.rate;
    graph.channels = info.channels;
    // As many buffers as the stream takes: what comes between two looks
    // waits in them (a quantum each; the program looks at least every half
    // frame, and longer only while it waits on the retrace).
    uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const auto* buffers = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                   SPA_POD_CHOICE_RANGE_Int(MOST_BUFFERS, 8, MOST_BUFFERS)));
    pw_stream_update_params(graph.stream, &buffers, 1);
}

pw_stream_events streamEvents() {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStreamState;
    e.param_changed = onParamChanged;
    return e;
}
const pw_stream_events STREAM_EVENTS = streamEvents();

// Our stream's input ports, once the graph lists them.
std::vector<GraphPort> portsOf(uint32_t node, bool output) {
    std::vector<GraphPort> out;
    for (const GraphPort& p : graph.ports) {
        if (p.node == node && p.output == output) out.push_back(p);
    }
    return out;
}

// Links each of the application's outputs to our input of its channel (a
// mono output to every input).
bool linkApplication(uint32_t app, uint32_t ours) {
    const std::vector<GraphPort> outs = portsOf(app, true);
    const std::vector<GraphPort> ins = portsOf(ours, false);
    if (outs.empty() || ins.empty()) return false;
    for (const GraphPort& out : outs) {
        for (const GraphPort& in : ins) {
            if (out.channel != in.channel && out.channel != "MONO" && outs.size() > 1) continue;
            pw_properties* props = pw_properties_new(nullptr, nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", app);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out.id);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ours);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in.id);
            auto* link = static_cast<pw_proxy*>(pw_core_create_object(
                graph.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (link != nullptr) graph.links.push_back(link);
        }
    }
    return !graph.links.empty();
}

const GraphNode* findListed(const std::string& name) {
    for (const GraphNode& n : graph.nodes) {
        if (!name.empty() && listedName(n) == name) return &n;
    }
    return nullptr;
}

// The latency our stream asks of the graph, in samples at 48 kHz. The graph
// runs at the smallest quantum its running nodes ask for, and every cycle
// wakes the whole graph (the player too), so it is made as large as the
// picture allows: periods longer than a frame are shown as they fall due.
constexpr uint32_t QUANTUM_ASKED = 2048;

// The period the stream was asked for in samples at `rateHz`: node.latency
// as the stream holds it (PIPEWIRE_LATENCY, PipeWire's own, may have put
// another there), or `asked` when it does not read as one.
uint32_t periodAsked(pw_stream* stream, uint32_t asked, uint32_t rateHz) {
    const pw_properties* props = pw_stream_get_properties(stream);
    const char* given = props != nullptr ? pw_properties_get(props, PW_KEY_NODE_LATENCY) : nullptr;
    unsigned samples = 0;
    unsigned rate = 0;
    if (given == nullptr || std::sscanf(given, "%u/%u", &samples, &rate) != 2 || rate == 0) {
        return asked * rateHz / 48000;
    }
    const uint64_t at = static_cast<uint64_t>(samples) * rateHz / rate;
    return at >= 16 && at <= 16384 ? static_cast<uint32_t>(at) : asked * rateHz / 48000;
}

bool openPipeWire(const CaptureRequest& request, CaptureFormat& format, std::string& reason) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(SOUND_SERVER_LIMIT_MS);
    if (!connect(deadline, reason)) return false;
    const GraphNode* target = findListed(request.device);
    if (!request.device.empty() && target == nullptr) {
        reason = "the PipeWire graph has nothing listed as that";
        disconnect();
        return false;
    }
    const bool app = target != nullptr && target->mediaClass == APP_CLASS;
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_APP_NAME, "kaleidoscope", PW_KEY_NODE_NAME, "kaleidoscope", nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/48000", QUANTUM_ASKED);
    if (target != nullptr && !app) {
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, target->name.c_str());
        if (target->mediaClass == SINK_CLASS) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        // The device asked for, and no other: when it goes the capture ends
        // and is opened again when it is back.
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    } else if (target == nullptr && request.monitor) {
        // The default sink's monitor, following the default sink.
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    graph.watched = target != nullptr ? target->id : 0;
    graph.appNode = app ? target->id : 0;
    graph.stream = pw_stream_new(graph.core, "sound input", props);
    if (graph.stream == nullptr) {
        reason = "cannot make a PipeWire stream";
        disconnect();
        return false;
    }
    pw_stream_add_listener(graph.stream, &graph.streamListener, &STREAM_EVENTS, nullptr);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw want{};
    want.format = SPA_AUDIO_FORMAT_S16;
    want.channels = 2;
    want.position[0] = SPA_AUDIO_CHANNEL_FL;
    want.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &want)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | (app ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                     (target != nullptr ? PW_STREAM_FLAG_DONT_RECONNECT : 0));
    if (pw_stream_connect(graph.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        reason = "cannot connect a PipeWire stream";
        disconnect();
        return false;
    }
    if (app) {
        // Our node and its ports in the registry, then the links.
        const bool ported = runUntil(
            [] {
                const uint32_t ours = pw_stream_get_node_id(graph.stream);
                return ours != SPA_ID_INVALID && !portsOf(ours, false).empty();
            },
            deadline);
        if (!ported || !roundTrip(deadline) || !linkApplication(graph.appNode, pw_stream_get_node_id(graph.stream))) {
            reason = "cannot link to that application's sound";
            disconnect();
            return false;
        }
    }
    // The format comes once the stream is linked: without a session manager it never is.
    if (!runUntil([] { return graph.rate != 0 || graph.streamFailed; }, deadline) || graph.rate == 0) {
        reason = graph.failed         ? "PipeWire failed: " + graph.error
                 : graph.streamFailed ? "the PipeWire stream failed"
                                      : "nothing linked the PipeWire stream (is a session manager running?)";
        disconnect();
        return false;
    }
    format.rateHz = graph.rate;
    format.periodSamples = periodAsked(graph.stream, QUANTUM_ASKED, graph.rate);
    return true;
}

void closePipeWire() { disconnect(); }

bool pipewireOpen() { return graph.stream != nullptr; }

bool pipewireStopped() { return graph.streamFailed || graph.failed; }

// The stream's buffers, 16-bit, their channels mixed to their mean.
size_t lookAtPipeWire(void (*take)(const int16_t*, size_t)) {
    if (graph.stream == nullptr || pipewireStopped()) return 0;
    for (int i = 0; i < 64; ++i) {
        const int dispatched = turnLoop(0);
        if (dispatched < 0) {
            graph.streamFailed = true;
            return 0;
        }
        if (dispatched == 0) break;
    }
    size_t came = 0;
    static int16_t mono[4096];
    const uint32_t channels = std::min<uint32_t>(std::max<uint32_t>(graph.channels, 1), SPA_AUDIO_MAX_CHANNELS);
    for (pw_buffer* b = pw_stream_dequeue_buffer(graph.stream); b != nullptr;
         b = pw_stream_dequeue_buffer(graph.stream)) {
        const spa_data* d = b->buffer->n_datas > 0 ? &b->buffer->datas[0] : nullptr;
        if (d != nullptr && d->data != nullptr && d->chunk != nullptr) {
            const uint32_t offset = std::min(d->chunk->offset, d->maxsize);
            const uint32_t bytes = std::min(d->chunk->size, d->maxsize - offset);
            const uint8_t* bytesAt = static_cast<const uint8_t*>(d->data) + offset;
            const size_t frameBytes = sizeof(int16_t) * channels;
            const size_t frames = bytes / frameBytes;
            for (size_t done = 0; done < frames;) {
                const size_t n = std::min<size_t>(frames - done, 4096);
                for (size_t k = 0; k < n; ++k) {
                    // Copied out: the chunk's offset need not keep the samples aligned.
                    int16_t frame[SPA_AUDIO_MAX_CHANNELS];
                    std::memcpy(frame, bytesAt + (done + k) * frameBytes, frameBytes);
                    mono[k] = monoFromFrame(frame, static_cast<int>(channels));
                }
                take(mono, n);
                came += n;
                done += n;
            }
        }
        pw_stream_queue_buffer(graph.stream, b);
    }
    return came;
}

void sleepOnPipeWire(Ticks until) {
    const Ticks now = machine->now();
    if (until <= now) return;
    const Ticks left = until - now;
    if (graph.loop == nullptr || pipewireStopped()) {
        // Nothing will come: the time passes all the same (never a spin).
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<Ticks>(left, 1000000000)));
        return;
    }
    const Ticks ms = (left + 999999) / 1000000;
    if (turnLoop(static_cast<int>(std::min<Ticks>(ms, 1000))) < 0) graph.streamFailed = true;
}

void waitOnPipeWire(bool (*ready)(), Ticks until) { liveWaitFor(ready, until, sleepOnPipeWire); }

std::vector<CaptureDevice> pipewireDevices() {
    std::vector<CaptureDevice> devices;
    std::string reason;
    const bool own = graph.core == nullptr;
    if (own && !connect(SteadyClock::now() + std::chrono::milliseconds(SOUND_SERVER_LIMIT_MS), reason)) return devices;
    for (const GraphNode& n : graph.nodes) {
        const std::string name = listedName(n);
        if (name.empty() || n.name == "kaleidoscope") continue;
        const bool app = n.mediaClass == APP_CLASS;
        CaptureDevice d{name, false, app, {}};
        if (app) d.aliases = {n.appName, n.binary, n.description};
        devices.push_back(d);
    }
    if (own) disconnect();
    return devices;
}

std::string pipewireMonitor() { return ""; }

} // namespace

const CaptureBackend PIPEWIRE_CAPTURE = {
    "pipewire",      true,           openPipeWire,   closePipeWire,   pipewireOpen,
    pipewireStopped, lookAtPipeWire, waitOnPipeWire, pipewireDevices, pipewireMonitor};

bool pipewireAnswers(int limitMs) {
    std::string reason;
    const bool answers = connect(SteadyClock::now() + std::chrono::milliseconds(limitMs), reason);
    disconnect();
    return answers;
}
