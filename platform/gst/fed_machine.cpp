// The headless machine fed by buffers (fed_machine.h), and the boot and
// shut-down the program calls around its main loop when it runs in a host.
#include "platform/gst/fed_machine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/audio/input_level.h"
#include "platform/devices/dsp_device.h"
#include "platform/devices/key_buffer.h"
#include "platform/dos/map_files.h"
#include "platform/dos/startup.h"
#include "platform/gst/program_main.h"
#include "platform/looks/look_change.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/card_sample.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "screen/graphics.h"
#include "tables/tables.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr Ticks NEVER = ~0ull;

std::atomic<bool> programClaimed{false};

struct PendingKey {
    uint8_t key;
    uint64_t atSample;
};

// What both threads touch, under `lock`.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    // Input: samples from index `base` on (those before it were read).
    std::vector<int16_t> samples;
    uint64_t base = 0;
    uint64_t fed = 0;
    bool stopping = false;
    bool ended = false; // the program's thread has left its main loop
    // Frames: the one asked for, and the slot the program fills.
    bool wanted = false;
    uint64_t wantedFrame = 0;
    bool slotFull = false;
    uint64_t slotFrame = 0;
    uint8_t slotPixels[FRAME_PIXELS];
    uint8_t slotDac[DAC_ENTRIES * 3];
    // From the host's properties, due at a sample.
    std::vector<PendingKey> keys;
    bool gainPending = false;
    uint16_t gain = GAIN_UNITY;
    uint64_t gainAtSample = 0;
    bool lookPending = false;
    std::string look;
    uint64_t lookAtSample = 0;
};

Shared shared;

// The program thread's own: the clock.
struct Clock {
    Ticks now = 0;
    uint64_t nextFrame = 0;
    Ticks nextFrameTicks = 0;
    Ticks ticksPerSample = 1;
    uint64_t consumed = 0;
    Ticks consumedTicks = 0;
    uint32_t rateHz = 48000;
    bool stopTaken = false;
};

Clock fedClock;
FedStart started;
std::thread programThread;
bool threadRunning = false;
// The host side's last frame, given again when asked for twice.
bool haveLastFrame = false;
uint64_t lastFrame = 0;

// Frame k goes to the host when it asks for k; frames it skips are passed
// over, and one it has not asked for yet waits for its request.
void handFrame(uint64_t k) {
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        if (shared.stopping) return;
        if (shared.wanted && k < shared.wantedFrame) return;
        if (shared.wanted && !shared.slotFull) {
            std::memcpy(shared.slotPixels, framePixels, sizeof shared.slotPixels);
            std::memcpy(shared.slotDac, dacRegisters, sizeof shared.slotDac);
            shared.slotFrame = k;
            shared.slotFull = true;
            shared.wanted = false;
            shared.changed.notify_all();
            return;
        }
        shared.changed.wait(hold);
    }
}

uint64_t sampleNow() { return fedClock.now / fedClock.ticksPerSample; }

// A look the host asked for, once the input has reached the sample it was
// asked at: between frames, as a look cycle changes it.
void takePendingLook() {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.lookPending || shared.lookAtSample > sampleNow()) return;
        shared.lookPending = false;
        name = shared.look;
    }
    changeLook(name);
}

void moveClock(Ticks t) {
    if (t <= fedClock.now) return;
    fedClock.now = t;
    while (fedClock.nextFrameTicks < fedClock.now) {
        handFrame(fedClock.nextFrame);
        ++fedClock.nextFrame;
        fedClock.nextFrameTicks = frameStartTicks(fedClock.nextFrame);
        takePendingLook();
    }
}

Ticks nowTicks() { return fedClock.now; }

void pollKeys() {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.stopping) {
        if (!fedClock.stopTaken) replaceKeysWith(ESC);
        fedClock.stopTaken = true;
        return;
    }
    const uint64_t at = sampleNow();
    size_t taken = 0;
    while (taken < shared.keys.size() && shared.keys[taken].atSample <= at && pushKeyByte(shared.keys[taken].key)) {
        ++taken;
    }
    shared.keys.erase(shared.keys.begin(), shared.keys.begin() + static_cast<std::ptrdiff_t>(taken));
    if (shared.gainPending && shared.gainAtSample <= at) {
        setFixedGain(shared.gain);
        shared.gainPending = false;
    }
}

// No key script: a wait for a key that no one will type reads Esc.
void waitForKey() {
    pollKeys();
    if (keyBytesWaiting() == 0) pushKeyByte(ESC);
}

bool openDisplay(char*, size_t) { return true; }
void closeDisplay() {}
void interruptsChanged(bool) {}

const MachineOps fedMachine = {
    "fed", nowTicks, moveClock, openDisplay, closeDisplay, pollKeys, waitForKey, interruptsChanged,
};

// The sample read now, 16-bit; it waits for the host to hand it over.
int16_t convertWide() {
    const Ticks tps = fedClock.ticksPerSample;
    uint64_t n = fedClock.consumed;
    Ticks nTicks = fedClock.consumedTicks;
    if (fedClock.now > nTicks) {
        n = (fedClock.now + tps - 1) / tps;
        nTicks = n * tps;
    }
    moveClock(nTicks);
    fedClock.consumed = n + 1;
    fedClock.consumedTicks = nTicks + tps;
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait(hold, [n] { return shared.stopping || n < shared.fed; });
    if (shared.stopping) return 0;
    const int16_t sample = shared.samples[static_cast<size_t>(n - shared.base)];
    // What lies before the next read is never read again.
    const uint64_t drop = n + 1 - shared.base;
    if (drop >= 4096 && drop * 2 >= shared.samples.size()) {
        shared.samples.erase(shared.samples.begin(), shared.samples.begin() + static_cast<std::ptrdiff_t>(drop));
        shared.base = n + 1;
    }
    return sample;
}

uint8_t convertSample() { return cardSample(convertWide()); }

const AudioSourceOps fedSource = {convertSample};

void startClock(uint32_t rateHz) {
    fedClock = Clock{};
    fedClock.ticksPerSample = startVirtualClock(rateHz);
    fedClock.rateHz = rateHz;
    fedClock.nextFrameTicks = frameStartTicks(0);
}

// Every module of the program and every device back to power-on, so a
// second run in the same process starts as the first did.
void resetEverything() {
    resetTables();
    resetControl();
    resetTrails();
    resetModes();
    resetVgaPalette();
    resetPaletteMaps();
    resetScreen();
    resetGraphics();
    resetDac();
    resetDsp();
    clearKeyBuffer();
    resetInputLevel();
}

void runProgram() {
    char name[] = "kaleidoscope";
    char* argv[] = {name, nullptr};
    runProgramMain(1, argv);
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.ended = true;
    shared.changed.notify_all();
}

} // namespace

void bootMachine(int, char**) {
    machine = &fedMachine;
    startClock(started.rateHz);
    audioSource = &fedSource;
    // Always in place: at gain 1 a sample passes through untouched.
    resetInputLevel();
    setFixedGain(started.gain);
    insertInputLevel(convertWide);
    frameSink = nullptr;
    attachDac();
    attachDsp();
}

int shutdownMachine() { return 0; }

bool claimFedProgram() {
    bool expected = false;
    return programClaimed.compare_exchange_strong(expected, true);
}

void releaseFedProgram() { programClaimed.store(false); }

bool startFedProgram(const FedStart& start, std::string& error) {
    if (threadRunning) {
        error = "the program is already running";
        return false;
    }
    if (start.rateHz == 0) {
        error = "a sample rate of 0";
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.samples.clear();
        shared.base = 0;
        shared.fed = 0;
        shared.stopping = false;
        shared.ended = false;
        shared.wanted = false;
        shared.slotFull = false;
        shared.keys.clear();
        shared.gainPending = false;
        shared.lookPending = false;
        if (start.modeKey != 0) shared.keys.push_back({start.modeKey, 0});
    }
    started = start;
    haveLastFrame = false;
    resetEverything();
    if (!chooseLook(start.look.empty() ? CLASSIC_LOOK : start.look)) {
        error = "there is no look called " + start.look;
        return false;
    }
    try {
        programThread = std::thread(runProgram);
    } catch (const std::system_error& e) {
        error = std::string("cannot start the program's thread: ") + e.what();
        return false;
    }
    threadRunning = true;
    return true;
}

bool fedProgramRunning() { return threadRunning; }

uint32_t fedRateHz() { return started.rateHz; }

void feedSamples(const int16_t* interleaved, size_t frames, int channels) {
    std::lock_guard<std::mutex> hold(shared.lock);
    const size_t width = static_cast<size_t>(channels);
    for (size_t i = 0; i < frames; ++i) shared.samples.push_back(monoFromFrame(interleaved + i * width, channels));
    shared.fed += frames;
    shared.changed.notify_all();
}

uint64_t samplesFed() {
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.fed;
}

void queueFedKey(uint8_t key) {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.keys.push_back({key, shared.fed});
}

void queueFedGain(uint16_t gain) {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.gainPending = true;
    shared.gain = gain;
    shared.gainAtSample = shared.fed;
}

void queueFedLook(const std::string& name) {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.lookPending = true;
    shared.look = name;
    shared.lookAtSample = shared.fed;
}

bool takeFedFrame(uint64_t frame, uint8_t (&pixels)[FRAME_PIXELS], uint8_t (&dac)[DAC_ENTRIES * 3]) {
    if (haveLastFrame && frame <= lastFrame) return true;
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.wanted = true;
    shared.wantedFrame = frame;
    shared.slotFull = false;
    shared.changed.notify_all();
    shared.changed.wait(hold, [] { return shared.slotFull || shared.stopping || shared.ended; });
    if (!shared.slotFull) return false;
    std::memcpy(pixels, shared.slotPixels, sizeof pixels);
    std::memcpy(dac, shared.slotDac, sizeof dac);
    shared.slotFull = false;
    haveLastFrame = true;
    lastFrame = shared.slotFrame;
    return true;
}

uint64_t frameAtSample(uint64_t sample, uint32_t rateHz) {
    // floor(sample * 60 / rate), in parts that cannot overflow.
    return sample / rateHz * FRAMES_PER_SECOND + (sample % rateHz) * FRAMES_PER_SECOND / rateHz;
}

void stopFedProgram() {
    if (!threadRunning) return;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stopping = true;
        shared.changed.notify_all();
    }
    programThread.join();
    threadRunning = false;
}
