// The browser machine: real time on the page's clock, the canvas through the
// emulated DAC, keys through the live machine's key table, and the sound input
// that the page's audio worklet delivers in periods.
//
// The page calls the kaleido_* functions below between the program's waits
// (the program is then suspended, never in the middle of a step), so the
// state here needs no locking.
#include "platform/web/web_machine.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/control.h"

#include "platform/audio/input_level.h"
#include "platform/boot/program_view.h"
#include "platform/capture/capture_policy.h"
#include "platform/capture/capture_reader.h"
#include "platform/capture/sample_ring.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/key_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/map_files.h"
#include "platform/keys/key_help.h"
#include "platform/keys/key_map.h"
#include "platform/looks/look_change.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/card_sample.h"
#include "platform/osd/osd.h"
#include "platform/web/web_page.h"
#include "tables/tables.h"

// Functions the page calls, by these names.
#define KALEIDO_EXPORT(name) __attribute__((export_name(name)))

namespace {

constexpr uint8_t ESC = 0x1B;

constexpr size_t STAGING_FRAMES = 16384;

Ticks nowTicks() {
    double ms = pageNowMs();
    return ms > 0 ? static_cast<Ticks>(ms * 1e6) : 0;
}

double ticksToMs(Ticks t) { return static_cast<double>(t) / 1e6; }

// The display's clock: whole milliseconds of the page's.
Ticks osdNowMs() {
    const double ms = pageNowMs();
    return ms > 0 ? static_cast<Ticks>(ms) : 0;
}

// ---- Sound input: the live capture's policy on the page's periods.

struct InputState {
    uint64_t seenHead = 0; // the head at the last look
    bool waited = false;   // a wait since the last look
};

InputState input;
SampleRing ring;
CapturePolicy policy;
int16_t staging[STAGING_FRAMES];

// The periods come only while the program waits: what it finds when it
// comes back (new sound or none) is a look at the timeline.
void lookAtInput(Ticks now) {
    const uint64_t head = ring.written();
    if (head == input.seenHead && !input.waited) return;
    policy.lookedAt(head, now);
    input.seenHead = head;
    input.waited = false;
}

void waitForInput(Ticks until) {
    pageWaitAudio(ticksToMs(until));
    input.waited = true;
}

const CaptureReaderOps INPUT_OPS = {nowTicks, nullptr, lookAtInput, waitForInput, waitForInput, nullptr};
CaptureReader reader;

} // namespace

// The next sample due, wide (the card sample is its high byte plus 128).
int16_t readWebWide() { return reader.next(); }

namespace {

uint8_t convertInput() { return cardSample(readWebWide()); }

const AudioSourceOps webSource = {convertInput};

// ---- The machine.

void waitUntil(Ticks t) {
    while (nowTicks() < t) pageSleepUntil(ticksToMs(t));
}

bool openDisplay(char*, size_t) { return true; }
void closeDisplay() { pagePresent(); }
void pollKeys() {
    if (stopRequested != 0 && keyBufferRoom() > 0) {
        stopRequested = 0;
        pushKeyByte(ESC);
    }
}
void waitForKey() {
    pollKeys();
    while (keyBytesWaiting() == 0) {
        pageWaitKey();
        pollKeys();
    }
}

// A frame is never shown in the middle of a burst: the page asks first, and a
// frame it had to leave is shown as soon as interrupts are on again.
bool framePending = false;
void interruptsChanged(bool enabled) {
    if (enabled && framePending) {
        framePending = false;
        pagePresent();
    }
}

double lastYieldMs = 0;

uint8_t frameRgba[FRAME_PIXELS * 4];
int lastKeyDownModifiers = 0;

} // namespace

const MachineOps webMachine = {
    "web", nowTicks, waitUntil, openDisplay, closeDisplay, pollKeys, waitForKey, interruptsChanged,
};

bool startWebInput(std::string& reason) {
    const char* rate = std::getenv("KALEIDO_INPUT_RATE");
    const long hz = rate != nullptr ? std::strtol(rate, nullptr, 10) : 0;
    if (hz < 1000 || hz > 768000) {
        const char* why = std::getenv("KALEIDO_INPUT_ERROR");
        reason = why != nullptr && *why != '\0' ? why : "no sound input";
        return false;
    }
    input = InputState{};
    ring.reset();
    reader.ring = &ring;
    reader.policy = &policy;
    reader.ops = &INPUT_OPS;
    reader.restart(nowTicks());
    policy.reset(static_cast<uint32_t>(hz), capturePeriodSamples(static_cast<uint32_t>(hz)));
    // The page's periods come only while the program waits, on the page's
    // thread: the timeline is fed by what the program finds when it looks.
    policy.useLooks(true);
    audioSource = &webSource;
    return true;
}

void startWebDisplay(const char* inputName, bool capturing) { startOsd(true, inputName, capturing); }

void webHeadlessFrame(uint64_t frame) {
    if ((frame & 15) != 0) return;
    const double now = pageNowMs();
    if (now - lastYieldMs < 100) return;
    pagePresent();
    pageYield();
    lastYieldMs = pageNowMs();
}

// ---- What the page calls.

// The screen through the DAC, 8 bits per channel by the DAC's expansion rule, RGBA.
KALEIDO_EXPORT("kaleido_frame_rgba") uint8_t* kaleidoFrameRgba() {
    uint8_t colours[DAC_ENTRIES][4];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        colours[i][0] = c.red;
        colours[i][1] = c.green;
        colours[i][2] = c.blue;
        colours[i][3] = 255;
    }
    for (int p = 0; p < FRAME_PIXELS; ++p) std::memcpy(frameRgba + p * 4, colours[framePixels[p]], 4);
    return frameRgba;
}

// Whether a frame may be taken now; when not, the next enable() shows it.
KALEIDO_EXPORT("kaleido_frame_allowed") int kaleidoFrameAllowed() {
    if (interruptsEnabled()) return 1;
    framePending = true;
    return 0;
}

KALEIDO_EXPORT("kaleido_pixels") uint8_t* kaleidoPixels() { return framePixels; }
KALEIDO_EXPORT("kaleido_dac") uint8_t* kaleidoDac() { return dacRegisters; }

// A keydown (`repeat`: the key held down): 1 when the program takes the key,
// 2 for a key of the window that the machine has acted on (the help card,
// the gain); the page then prevents the browser's own action. WINDOW_KEY_BASE
// plus the WindowKey for one the page acts on itself (full screen, the
// looks, the screenshot), 0 for the rest.
constexpr int WINDOW_KEY_BASE = 16;
KALEIDO_EXPORT("kaleido_key_down") int kaleidoKeyDown(int keyCode, int modifiers, int repeat) {
    lastKeyDownModifiers = modifiers;
    const DosKey key = translateKeyDown(keyCode, modifiers);
    switch (key.windowKey) {
    case WindowKey::Help:
        if (repeat == 0) osdToggleHelp();
        return 2;
    case WindowKey::GainUp:
    case WindowKey::GainDown:
        stepGain(gainStepOf(key.windowKey));
        osdShowStatus(osdNowMs());
        return 2;
    case WindowKey::None: break;
    default: return WINDOW_KEY_BASE + static_cast<int>(key.windowKey);
    }
    if (key.count == 0) return 0;
    pushKey(key.bytes, key.count);
    osdShowStatus(osdNowMs());
    return 1;
}

// The text a keydown typed, UTF-8 in kaleido_text_buffer: 1 when it gave bytes.
char textBuffer[64];
KALEIDO_EXPORT("kaleido_text_buffer") char* kaleidoTextBuffer() { return textBuffer; }
KALEIDO_EXPORT("kaleido_text") int kaleidoText(int length) {
    if (length < 0 || static_cast<size_t>(length) >= sizeof textBuffer) return 0;
    textBuffer[length] = '\0';
    uint8_t bytes[sizeof textBuffer];
    const size_t count = translateText(textBuffer, lastKeyDownModifiers, bytes, sizeof bytes);
    for (size_t i = 0; i < count; ++i) pushKeyByte(bytes[i]);
    if (count == 0) return 0;
    osdShowStatus(osdNowMs());
    return 1;
}

// What the window would show over the picture, as text for the page: the
// status, the notice (a message or the no-sound hint) and the help card,
// each its lines joined by line feeds, the three apart by a record separator.
char osdText[3 * OSD_MAX_LINES * OSD_LINE_LENGTH + 3];
KALEIDO_EXPORT("kaleido_osd_text") const char* kaleidoOsdText() {
    const Ticks now = nowTicks();
    const Ticks ticksPerMs = clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1;
    const Ticks silentFor = inputSeen() && now > silentSince() ? now - silentSince() : 0;
    const LevelView level = {currentGain(), gainIsAutomatic(), inputSeen(), silentFor / ticksPerMs};
    static OsdFrame frame;
    composeOsd(osdNowMs(), readProgramView(), level, frame);
    size_t at = 0;
    const OsdLines* boxes[] = {&frame.status, &frame.notice, &frame.help};
    for (int b = 0; b < 3; ++b) {
        if (b > 0) osdText[at++] = '\x1e';
        for (int i = 0; i < boxes[b]->count; ++i) {
            if (i > 0) osdText[at++] = '\n';
            const size_t length = std::strlen(boxes[b]->lines[i]);
            std::memcpy(osdText + at, boxes[b]->lines[i], length);
            at += length;
        }
    }
    osdText[at] = '\0';
    return osdText;
}

// The page put a look's maps in the program's current directory: the three
// palettes read again from there and the screen recoloured at once, without
// restarting the mode or clearing the trail, as F5 and F6 do in the window.
KALEIDO_EXPORT("kaleido_reload_palettes") void kaleidoReloadPalettes() { changeLook(CLASSIC_LOOK); }

// The keys' list for the page's help card: a row a line, its keys and its summary apart by a tab.
KALEIDO_EXPORT("kaleido_key_help") const char* kaleidoKeyHelp() {
    static std::string text;
    text.clear();
    for (size_t i = 0; i < KEY_HELP_COUNT; ++i)
        text += std::string(KEY_HELP[i].keys) + "\t" + KEY_HELP[i].summary + "\n";
    return text.c_str();
}

// A message of the page's (in kaleido_text_buffer, `length` bytes) shown as the window shows its own.
KALEIDO_EXPORT("kaleido_osd_message") void kaleidoOsdMessage(int length) {
    if (length < 0 || static_cast<size_t>(length) >= sizeof textBuffer) return;
    textBuffer[length] = '\0';
    osdShowMessage(textBuffer, osdNowMs());
}

// The automatic gain on (1) or off (0: the gain fixed where it stands).
KALEIDO_EXPORT("kaleido_auto_gain") void kaleidoAutoGain(int on) {
    if (on != 0) {
        setAutomaticGain();
    } else {
        setFixedGain(currentGain());
    }
    osdShowStatus(osdNowMs());
}
KALEIDO_EXPORT("kaleido_gain_automatic") int kaleidoGainAutomatic() { return gainIsAutomatic() ? 1 : 0; }

// The end of a played file, the page closing: the program leaves through its own shut-down.
KALEIDO_EXPORT("kaleido_stop") void kaleidoStop() { stopRequested = 1; }

// One period of input: `count` mono 16-bit samples in kaleido_audio_buffer.
KALEIDO_EXPORT("kaleido_audio_buffer") int16_t* kaleidoAudioBuffer() { return staging; }
KALEIDO_EXPORT("kaleido_audio_write") void kaleidoAudioWrite(int count) {
    if (count <= 0) return;
    const size_t n = static_cast<size_t>(count) < STAGING_FRAMES ? static_cast<size_t>(count) : STAGING_FRAMES;
    reader.lastArrival.store(nowTicks(), std::memory_order_relaxed);
    ring.writeFrames(staging, n, reader.lastArrival.load(std::memory_order_relaxed));
}

// Where the page keeps the program's suspended calls while it waits.
alignas(16) uint8_t asyncBuffer[32768];
KALEIDO_EXPORT("kaleido_async_buffer") uint8_t* kaleidoAsyncBuffer() { return asyncBuffer; }

// The figure tables as the program built them (tests compare them with the desktop's).
KALEIDO_EXPORT("kaleido_tables") const FigureTables* kaleidoTables() { return &figureTables; }

// Whether the input has stalled (no period for the stall's length): the program reads silence then.
KALEIDO_EXPORT("kaleido_input_silent") int kaleidoInputSilent() { return policy.silent() ? 1 : 0; }

// The mode on the screen, so a palette dropped on the page replaces its map.
KALEIDO_EXPORT("kaleido_current_mode") int kaleidoCurrentMode() { return currentMode; }

// The program's entry for the page: the C library's start-up (the command
// line and environment the page passed), main, then exit with its status.
// Suspended and resumed around every wait, so it is called again to resume.
KALEIDO_EXPORT("kaleido_main") void kaleidoMain() { std::exit(__main_void()); }
