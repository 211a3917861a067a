// The GStreamer visualisation element: audio in, the program's frames out.
//
// Every buffer that comes in hands its samples to the program (mixed to mono
// and taken as the card takes them), before the base class cuts it into
// windows; so the frames the base class drops as late (QoS) still had their
// sound, and the program's input is the stream's, as a headless run of it
// reads it. Each output frame shows the program frame of the moment the
// frame starts: a frame whose window starts at sample F (its time times R)
// shows program frame floor(F * 60 / R), the frame a headless run of the same
// samples shows at that time.
// The picture is the 640 x 480 screen through the DAC (6-bit levels widened
// to 8 bits as a screenshot widens them), at the largest whole scale that
// fits the size asked for, centred on black.
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/gstaudiovisualizer.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstring>
#include <string>

#include "modes/display_modes.h"
#include "platform/audio/input_level.h"
#include "platform/dos/map_files.h"
#include "platform/gst/fed_machine.h"
#include "platform/media/frame_layout.h"

namespace {

constexpr const char* ELEMENT_NAME = "kaleidoscopevis";

struct KaleidoscopeVis {
    GstAudioVisualizer parent;
    gint mode;
    gdouble gain;
    gchar* look;
    bool claimed;
    FrameLayout layout;
    // The input's timeline: the time of sample 0 (before the stream's start
    // after a jump back), the time the next buffer is due, the last window's start.
    bool timed;
    gint64 originNs;
    GstClockTime nextPts;
    uint64_t lastStart;
};

struct KaleidoscopeVisClass {
    GstAudioVisualizerClass parentClass;
};

enum { PROP_0, PROP_MODE, PROP_GAIN, PROP_LOOK };

constexpr gdouble GAIN_DEFAULT = 1.0;

GstElementClass* parentClass = nullptr;

// The frame last shown (one element runs at a time): given again when two
// output frames fall on one program frame.
uint8_t shownPixels[FRAME_PIXELS];
uint8_t shownDac[DAC_ENTRIES * 3];

KaleidoscopeVis* asVis(gpointer object) { return static_cast<KaleidoscopeVis*>(object); }

// The display modes as an enumeration: their rows' numbers and names.
GType modeType() {
    static GType type = 0;
    if (type == 0) {
        static GEnumValue values[DRAWING_MODE_COUNT + 1] = {};
        for (int i = 0; i < DRAWING_MODE_COUNT; ++i) {
            values[i].value = DISPLAY_MODES[i].mode;
            values[i].value_name = DISPLAY_MODES[i].name;
            values[i].value_nick = DISPLAY_MODES[i].name;
        }
        type = g_enum_register_static("KaleidoscopeVisMode", values);
    }
    return type;
}

bool isLook(const std::string& name) {
    for (const std::string& look : lookNames()) {
        if (look == name) return true;
    }
    return false;
}

std::string lookList() {
    std::string list;
    for (const std::string& look : lookNames()) list += (list.empty() ? "" : ", ") + look;
    return list;
}

// A warning while the program runs on in `kept`, an error before it starts.
void noSuchLook(KaleidoscopeVis* vis, const std::string& name, const char* kept) {
    gchar* shown = g_strescape(name.c_str(), nullptr);
    if (kept != nullptr) {
        GST_ELEMENT_WARNING(vis, RESOURCE, NOT_FOUND,
                            ("there is no look called \"%s\"; the look stays %s", shown, kept),
                            ("the looks are: %s", lookList().c_str()));
    } else {
        GST_ELEMENT_ERROR(vis, RESOURCE, NOT_FOUND, ("there is no look called \"%s\"", shown),
                          ("the looks are: %s", lookList().c_str()));
    }
    g_free(shown);
}

uint16_t gainSteps(gdouble gain) { return static_cast<uint16_t>(std::lround(gain * GAIN_UNITY)); }

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    KaleidoscopeVis* vis = asVis(object);
    GST_OBJECT_LOCK(vis);
    switch (id) {
    case PROP_MODE: {
        const gint mode = g_value_get_enum(value);
        if (mode != vis->mode && fedProgramRunning() && vis->claimed) {
            queueFedKey(static_cast<uint8_t>(DISPLAY_MODES[mode].key));
        }
        vis->mode = mode;
        break;
    }
    case PROP_GAIN:
        vis->gain = g_value_get_double(value);
        if (fedProgramRunning() && vis->claimed) queueFedGain(gainSteps(vis->gain));
        break;
    case PROP_LOOK: {
        const gchar* name = g_value_get_string(value);
        const std::string look = name != nullptr && *name != '\0' ? name : CLASSIC_LOOK;
        // Before the run a name that is no look is kept, and refused on
        // starting; while it runs, it is refused at once.
        const bool running = fedProgramRunning() && vis->claimed;
        if (running && !isLook(look)) {
            const std::string kept = vis->look;
            GST_OBJECT_UNLOCK(vis);
            noSuchLook(vis, look, kept.c_str());
            return;
        }
        if (running && look != vis->look) queueFedLook(look);
        g_free(vis->look);
        vis->look = g_strdup(look.c_str());
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
    }
    GST_OBJECT_UNLOCK(vis);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
    KaleidoscopeVis* vis = asVis(object);
    GST_OBJECT_LOCK(vis);
    switch (id) {
    case PROP_MODE: g_value_set_enum(value, vis->mode); break;
    case PROP_GAIN: g_value_set_double(value, vis->gain); break;
    case PROP_LOOK: g_value_set_string(value, vis->look); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
    }
    GST_OBJECT_UNLOCK(vis);
}

// Called whenever the audio or video format is set (on the streaming
// thread, between frames): the picture's place in the frame, and the rate.
gboolean setup(GstAudioVisualizer* scope) {
    KaleidoscopeVis* vis = asVis(scope);
    std::string reason;
    if (!layoutFrame(0, GST_VIDEO_INFO_WIDTH(&scope->vinfo), GST_VIDEO_INFO_HEIGHT(&scope->vinfo), 1, vis->layout,
                     reason)) {
        GST_ELEMENT_ERROR(vis, CORE, NEGOTIATION, ("%s", reason.c_str()), (nullptr));
        return FALSE;
    }
    // Another rate (a player's next track): the program starts again on it
    // with the next frame, as a run of that input would.
    const int rate = GST_AUDIO_INFO_RATE(&scope->ainfo);
    if (fedProgramRunning() && rate > 0 && static_cast<uint32_t>(rate) != fedRateHz()) stopFedProgram();
    return TRUE;
}

bool startProgram(KaleidoscopeVis* vis, uint32_t rateHz) {
    FedStart start;
    start.rateHz = rateHz;
    GST_OBJECT_LOCK(vis);
    start.gain = gainSteps(vis->gain);
    if (vis->mode != MODE_COLSHIFT) start.modeKey = static_cast<uint8_t>(DISPLAY_MODES[vis->mode].key);
    start.look = vis->look;
    GST_OBJECT_UNLOCK(vis);
    std::string error;
    if (!startFedProgram(start, error)) {
        GST_ELEMENT_ERROR(vis, LIBRARY, INIT, ("%s", error.c_str()), (nullptr));
        return false;
    }
    return true;
}

gint64 samplesNs(uint64_t samples, uint32_t rateHz) {
    return static_cast<gint64>(gst_util_uint64_scale_round(samples, GST_SECOND, rateHz));
}

// A buffer's samples to the program, in the order they come, and where they
// lie on the stream's time. A buffer that does not follow the one before (a
// seek, a gap in the times) continues the program's input where it stands.
void feedBuffer(KaleidoscopeVis* vis, GstBuffer* buffer, uint32_t rateHz, int channels) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const size_t count = map.size / (sizeof(int16_t) * static_cast<size_t>(channels));
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        // Within a millisecond of where the last buffer ended: the same timeline.
        const bool follows = vis->timed && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) &&
                             (pts > vis->nextPts ? pts - vis->nextPts : vis->nextPts - pts) <= GST_MSECOND;
        const uint64_t fed = samplesFed();
        if (!follows) vis->originNs = static_cast<gint64>(pts) - samplesNs(fed, rateHz);
        vis->timed = true;
        vis->nextPts = pts + static_cast<GstClockTime>(samplesNs(count, rateHz));
    }
    feedSamples(reinterpret_cast<const int16_t*>(map.data), count, channels);
    gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn bufferCame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    KaleidoscopeVis* vis = asVis(data);
    GstAudioVisualizer* scope = &vis->parent;
    const int rate = GST_AUDIO_INFO_RATE(&scope->ainfo);
    const int channels = GST_AUDIO_INFO_CHANNELS(&scope->ainfo);
    // Before caps, the base class refuses the buffer itself.
    if (rate <= 0 || channels <= 0) return GST_PAD_PROBE_OK;
    if (!fedProgramRunning()) {
        if (!startProgram(vis, static_cast<uint32_t>(rate))) return GST_PAD_PROBE_OK;
        vis->timed = false;
        vis->lastStart = 0;
    }
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); (info->type & GST_PAD_PROBE_TYPE_BUFFER) && buffer) {
        feedBuffer(vis, buffer, static_cast<uint32_t>(rate), channels);
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
               (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) && list) {
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            feedBuffer(vis, gst_buffer_list_get(list, i), static_cast<uint32_t>(rate), channels);
        }
    }
    return GST_PAD_PROBE_OK;
}

// The sample a window of audio starts at, from its time. The base class's
// windows overlap and follow the input's buffers, so their times, not their
// count, say where they are; starts never go back and never pass what came.
uint64_t windowStart(KaleidoscopeVis* vis, GstClockTime pts, uint32_t rateHz) {
    const uint64_t fed = samplesFed();
    uint64_t start = vis->lastStart;
    if (GST_CLOCK_TIME_IS_VALID(pts) && vis->timed && static_cast<gint64>(pts) > vis->originNs) {
        start = gst_util_uint64_scale_round(static_cast<guint64>(static_cast<gint64>(pts) - vis->originNs), rateHz,
                                            GST_SECOND);
    }
    start = std::min(std::max(start, vis->lastStart), fed);
    vis->lastStart = start;
    return start;
}

// The screen through the DAC into one frame of any RGB layout the caps allow.
void drawFrame(KaleidoscopeVis* vis, GstVideoFrame* video) {
    uint8_t colours[DAC_ENTRIES][3];
    for (int i = 0; i < DAC_ENTRIES * 3; ++i) {
        const uint8_t v = shownDac[i] & 0x3F;
        colours[i / 3][i % 3] = static_cast<uint8_t>((v << 2) | (v >> 4));
    }
    const GstVideoFormatInfo* format = video->info.finfo;
    const bool alpha = GST_VIDEO_FORMAT_INFO_HAS_ALPHA(format);
    const int step = GST_VIDEO_FRAME_COMP_PSTRIDE(video, 0);
    int offset[4] = {0, 0, 0, 0};
    for (int c = 0; c < (alpha ? 4 : 3); ++c) offset[c] = static_cast<int>(GST_VIDEO_FRAME_COMP_POFFSET(video, c));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
    uint8_t* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));
    const FrameLayout& l = vis->layout;
    const int width = GST_VIDEO_FRAME_WIDTH(video);
    const int height = GST_VIDEO_FRAME_HEIGHT(video);
    // Black around the picture (and an opaque alpha everywhere).
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        std::memset(row, 0, static_cast<size_t>(width * step));
        if (alpha) {
            for (int x = 0; x < width; ++x) row[x * step + offset[3]] = 0xFF;
        }
    }
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        uint8_t* first = data + static_cast<ptrdiff_t>(l.top + y * l.scale) * stride;
        const uint8_t* source = shownPixels + y * FRAME_WIDTH;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const uint8_t* c = colours[source[x]];
            for (int s = 0; s < l.scale; ++s) {
                uint8_t* p = first + (l.left + x * l.scale + s) * step;
                p[offset[0]] = c[0];
                p[offset[1]] = c[1];
                p[offset[2]] = c[2];
            }
        }
        for (int s = 1; s < l.scale; ++s) {
            std::memcpy(first + static_cast<ptrdiff_t>(s) * stride + l.left * step, first + l.left * step,
                        static_cast<size_t>(FRAME_WIDTH * l.scale * step));
        }
    }
}

// The window's samples came in with their buffer (bufferCame).
gboolean render(GstAudioVisualizer* scope, GstBuffer*, GstVideoFrame* video) {
    KaleidoscopeVis* vis = asVis(scope);
    const int rate = GST_AUDIO_INFO_RATE(&scope->ainfo);
    const int channels = GST_AUDIO_INFO_CHANNELS(&scope->ainfo);
    const int fpsN = GST_VIDEO_INFO_FPS_N(&scope->vinfo);
    const int fpsD = GST_VIDEO_INFO_FPS_D(&scope->vinfo);
    if (rate <= 0 || channels <= 0 || fpsN <= 0 || fpsD <= 0) return FALSE;
    // The program stopped on a new rate before this buffer's samples came.
    if (!fedProgramRunning()) return TRUE;
    const uint64_t start = windowStart(vis, GST_BUFFER_PTS(video->buffer), static_cast<uint32_t>(rate));
    if (!takeFedFrame(frameAtSample(start, static_cast<uint32_t>(rate)), shownPixels, shownDac)) {
        // Stopping: the frame is being thrown away anyway.
        return TRUE;
    }
    drawFrame(vis, video);
    return TRUE;
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
    KaleidoscopeVis* vis = asVis(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        GST_OBJECT_LOCK(vis);
        const std::string look = vis->look;
        GST_OBJECT_UNLOCK(vis);
        if (!isLook(look)) {
            noSuchLook(vis, look, nullptr);
            return GST_STATE_CHANGE_FAILURE;
        }
        if (!claimFedProgram()) {
            GST_ELEMENT_ERROR(vis, RESOURCE, BUSY,
                              ("only one %s can run in a process at a time: another one is running", ELEMENT_NAME),
                              (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        vis->claimed = true;
    }
    // A streaming thread waiting for a frame is let go before the pads stop.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && vis->claimed) stopFedProgram();
    const GstStateChangeReturn result = parentClass->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL && vis->claimed) {
        stopFedProgram();
        releaseFedProgram();
        vis->claimed = false;
    }
    return result;
}

void finalize(GObject* object) {
    KaleidoscopeVis* vis = asVis(object);
    if (vis->claimed) {
        stopFedProgram();
        releaseFedProgram();
        vis->claimed = false;
    }
    g_free(vis->look);
    vis->look = nullptr;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

#define RGB_FORMATS "{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR }"

// The program's own size and rate first, so that a peer that takes anything
// gets them; any larger size or other rate when asked for.
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) " RGB_FORMATS
                                            ", width = (int) 640, height = (int) 480, framerate = (fraction) 60/1; "
                                            "video/x-raw, format = (string) " RGB_FORMATS
                                            ", width = (int) [ 640, 16384 ], height = (int) [ 480, 16384 ], "
                                            "framerate = (fraction) [ 1/1, 1000/1 ]"));

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format = (string) " GST_AUDIO_NE(
                                S16) ", layout = (string) interleaved, "
                                     "rate = (int) [ 1000, 384000 ], channels = (int) [ 1, 64 ]"));

void classInit(gpointer klass, gpointer) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstAudioVisualizerClass* scopeClass = reinterpret_cast<GstAudioVisualizerClass*>(klass);
    parentClass = static_cast<GstElementClass*>(g_type_class_peek_parent(klass));
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    elementClass->change_state = changeState;
    scopeClass->setup = setup;
    scopeClass->render = render;
    const GParamFlags flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        objectClass, PROP_MODE,
        g_param_spec_enum("mode", "Mode", "The display mode", modeType(), MODE_COLSHIFT, flags));
    g_object_class_install_property(
        objectClass, PROP_GAIN,
        g_param_spec_double("gain", "Gain", "The input's gain before the card's conversion (1: as it comes)",
                            GAIN_MIN / double{GAIN_UNITY}, GAIN_MAX / double{GAIN_UNITY}, GAIN_DEFAULT, flags));
    g_object_class_install_property(
        objectClass, PROP_LOOK,
        g_param_spec_string("look", "Look", "The look: a set of the three palettes, by name, as --look takes it",
                            CLASSIC_LOOK, flags));
    // The looks' folders are found here, once, before any thread reads them.
    lookNames();
    gst_element_class_set_static_metadata(elementClass, "Kaleidoscope visualiser", "Visualization",
                                          "A three-armed kaleidoscope drawn from the sound",
                                          "the kaleidoscope developers");
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KaleidoscopeVis* vis = asVis(instance);
    vis->mode = MODE_COLSHIFT;
    vis->gain = GAIN_DEFAULT;
    vis->look = g_strdup(CLASSIC_LOOK);
    vis->claimed = false;
    vis->layout = FrameLayout{};
    vis->timed = false;
    vis->originNs = 0;
    vis->nextPts = 0;
    vis->lastStart = 0;
    if (GstPad* sink = gst_element_get_static_pad(GST_ELEMENT_CAST(vis), "sink")) {
        const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
        gst_pad_add_probe(sink, types, bufferCame, vis, nullptr);
        gst_object_unref(sink);
    }
}

GType visType() {
    static GType type = 0;
    if (type == 0) {
        const GTypeInfo info = {sizeof(KaleidoscopeVisClass), nullptr, nullptr,      classInit, nullptr, nullptr,
                                sizeof(KaleidoscopeVis),      0,       instanceInit, nullptr};
        type = g_type_register_static(GST_TYPE_AUDIO_VISUALIZER, "KaleidoscopeVis", &info, GTypeFlags{});
    }
    return type;
}

gboolean pluginInit(GstPlugin* plugin) { return gst_element_register(plugin, ELEMENT_NAME, GST_RANK_NONE, visType()); }

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kaleidoscopevis, "The kaleidoscope sound visualiser",
                  pluginInit, KALEIDO_VERSION, "unknown", "kaleidoscope", "the kaleidoscope project")
