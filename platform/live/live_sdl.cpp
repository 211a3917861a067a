// The live machine (SDL2): real time, frames at 60 Hz on our own clock, and
// every wait asleep on one condition variable.
//
// A tick is a nanosecond of the monotonic clock. Frame k starts at
// frameStartTicks(k); at each frame start that the program reaches with
// interrupts enabled (a wait, a key poll, the end of a palette burst) the
// frame is presented and the window's events are handled, on the program's
// own thread. A frame that falls due while interrupts are off waits for them
// to come back on, so no frame shows half a burst. When the program was away
// for longer than a frame, the frames it missed are not caught up: the
// next service presents the latest one, once.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/devices/key_buffer.h"
#include "platform/live/display_sdl.h"
#include "platform/live/keyboard_sdl.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_input_sdl.h"
#include "platform/live/live_sdl.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/terminal/terminal_display.h"
#include "platform/terminal/terminal_session.h"

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

// Ticks count from the machine's boot, as headless, so frame 0 is the first.
const Clock::time_point bootTime = Clock::now();

constexpr Ticks NEVER = ~0ull;
constexpr uint8_t ESC = 0x1B;
// The key poll looks at the clock only every so many calls: a drawing step
// takes tens of nanoseconds, so a frame is at most a microsecond or two late.
constexpr uint32_t POLLS_PER_CLOCK_LOOK = 64;
// How long a frame may wait for the work it was woken for (the captured
// samples of a frame take tens of microseconds).
constexpr Ticks FRAME_HOLD_TICKS = 2000000;

struct LiveState {
    uint64_t nextFrame = 0; // first frame not yet serviced
    Ticks nextFrameTicks = 0;
    uint32_t pollsUntilClockLook = 0;
    Ticks frameHeldUntil = 0; // the key poll leaves the frame due to a wait until then
    bool stopSeen = false;
    bool inTerminal = false; // the frames go to the terminal, not to a window
    bool windowPrepared = false;
    LiveConfig config;
};

LiveState live;

// The sleep: one mutex and condition variable; liveWake counts up so that a
// wake between the check and the sleep is not lost.
std::mutex wakeMutex;
std::condition_variable wakeSignal;
uint64_t wakeCount = 0;

// The machine's sleeps and presents so far: a reader of the clock that finds
// the count as it was knows that only the program's own work took time since.
uint64_t pauses = 0;

Ticks nowTicks() {
    return static_cast<Ticks>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - bootTime).count());
}

Ticks framePeriodTicks() { return clockRates.ticksPerSecond / FRAMES_PER_SECOND; }

uint64_t wakesSoFar() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    return wakeCount;
}

void sleepUntil(Ticks wakeAt, uint64_t wakesSeen) {
    ++pauses;
    std::unique_lock<std::mutex> lock(wakeMutex);
    // A year from boot stands for "no deadline" and keeps the sum in range.
    constexpr Ticks FAR_AWAY = 365ull * 24 * 3600 * 1000000000ull;
    const Clock::time_point at =
        bootTime + std::chrono::nanoseconds(static_cast<int64_t>(wakeAt < FAR_AWAY ? wakeAt : FAR_AWAY));
    wakeSignal.wait_until(lock, at, [wakesSeen] { return wakeCount != wakesSeen; });
}

// SIGINT, SIGTERM and SIGHUP end the run through the program's own Esc,
// once; it jumps the queue (the keys waiting are dropped), so a full buffer
// or a flood of keys cannot hold it back.
void takeStopRequest() {
    if (stopRequested != 0 && !live.stopSeen) {
        live.stopSeen = true;
        replaceKeysWith(ESC);
    }
}

Ticks nowMs() { return nowTicks() / (clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1); }

bool displayOpen() { return live.inTerminal ? terminalDisplayOpen() : liveDisplayOpen(); }

// Presents the latest frame that started at or before `limit`.
void serviceFrame(Ticks limit) {
    ++pauses;
    const uint64_t frame = frameAfter(limit) - 1;
    live.nextFrame = frame + 1;
    live.nextFrameTicks = frameStartTicks(live.nextFrame);
    live.frameHeldUntil = 0;
    if (displayOpen()) {
        if (live.inTerminal) {
            presentTerminalFrame(nowMs());
        } else {
            presentLiveFrame();
        }
        noteFramePresented(nowTicks());
        ++runStats.framesShown;
        if (frameSink != nullptr) frameSink(frame);
        passLiveSound(frame);
        if (live.inTerminal) {
            pumpTerminalKeys(nowMs());
        } else {
            pumpLiveEvents();
        }
    }
    takeStopRequest();
}

// How long a sleep may last: to the deadline, or the next frame start while
// frames may be taken; with interrupts off, at most a frame, so a stop request
// is still seen.
Ticks wakeTime(Ticks now, Ticks deadline) {
    Ticks limit = interruptsEnabled() ? live.nextFrameTicks : now + framePeriodTicks();
    return deadline < limit ? deadline : limit;
}

void waitUntil(Ticks t) {
    for (;;) {
        const uint64_t wakes = wakesSoFar();
        takeStopRequest();
        const Ticks now = nowTicks();
        // Only frames that start strictly before t: one starting at t belongs
        // to whatever the caller does when the wait is over.
        if (interruptsEnabled() && now >= live.nextFrameTicks && live.nextFrameTicks < t) {
            serviceFrame(now < t ? now : t - 1);
            continue;
        }
        if (now >= t) return;
        // The program's first wait (its sound card's reset, before graphics
        // opens) is spent making the window: opening it then only shows it.
        // Frames asked for in the terminal need no window.
        if (!live.windowPrepared) {
            live.windowPrepared = true;
            if (!live.config.terminal) prepareLiveDisplay(live.config.window);
            continue;
        }
        sleepUntil(wakeTime(now, t), wakes);
    }
}

bool openTerminal(char* reason, size_t reasonSize) {
    const LiveWindowConfig& window = live.config.window;
    startOsd(window.osd, liveInputName().c_str(), liveInputCaptures());
    TerminalConfig terminal;
    terminal.style = live.config.terminalStyle;
    terminal.graphics = live.config.terminalGraphics;
    terminal.osd = window.osd;
    terminal.program = window.program;
    terminal.changeLook = window.changeLook;
    terminal.screenshot = takeLiveScreenshot;
    live.inTerminal = openTerminalDisplay(terminal, reason, reasonSize);
    return live.inTerminal;
}

// The window; with no window system to open it on, the terminal on
// standard output if there is one (said on one line).
bool openDisplay(char* reason, size_t reasonSize) {
    resetLiveEvents(live.config.window);
    if (live.config.terminal) return openTerminal(reason, reasonSize);
    if (openLiveDisplay(live.config.window, reason, reasonSize)) return true;
    if (std::strncmp(reason, "no display", 10) != 0 || !terminalOnStandardOutput()) return false;
    if (!live.config.window.quiet) std::fprintf(stderr, "kaleidoscope: %s; drawing in the terminal\n", reason);
    return openTerminal(reason, reasonSize);
}

void closeDisplay() {
    if (live.inTerminal) {
        closeTerminalDisplay();
    } else {
        closeLiveDisplay();
    }
}

void pollKeys() {
    takeStopRequest();
    if (live.pollsUntilClockLook != 0) {
        --live.pollsUntilClockLook;
        return;
    }
    live.pollsUntilClockLook = POLLS_PER_CLOCK_LOOK - 1;
    if (!interruptsEnabled()) return;
    const Ticks now = nowTicks();
    if (now >= live.nextFrameTicks && now >= live.frameHeldUntil) serviceFrame(now);
}

bool keyWaiting() { return keyBytesWaiting() != 0; }

void waitForKey() { liveWaitFor(keyWaiting, NEVER); }

void interruptsChanged(bool enabled) {
    if (!enabled) return;
    const Ticks now = nowTicks();
    if (now >= live.nextFrameTicks) serviceFrame(now);
}

} // namespace

const MachineOps liveMachine = {"live",       nowTicks, waitUntil,  openDisplay,
                                closeDisplay, pollKeys, waitForKey, interruptsChanged};

bool startLiveMachine(const LiveConfig& config, std::string& reason) {
    live.config = config;
    const bool opened = openLiveAudio(config.audio, reason);
    // Without sound the program ends at its sound card's reset: no window to make ahead.
    live.windowPrepared = !opened;
    return opened;
}

void stopLiveMachine() { closeLiveAudio(); }

uint64_t livePausesSoFar() { return pauses; }

void liveWake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        ++wakeCount;
    }
    wakeSignal.notify_all();
}

bool liveWaitFor(bool (*ready)(), Ticks deadline, void (*sleep)(Ticks until)) {
    for (;;) {
        const uint64_t wakes = wakesSoFar();
        takeStopRequest();
        if (ready()) return true;
        const Ticks now = nowTicks();
        if (interruptsEnabled() && now >= live.nextFrameTicks) {
            serviceFrame(now);
            continue;
        }
        if (now >= deadline) return ready();
        if (sleep != nullptr) {
            ++pauses;
            sleep(wakeTime(now, deadline));
        } else {
            sleepUntil(wakeTime(now, deadline), wakes);
        }
    }
}

void liveWaitOnFrameClock(Ticks t) {
    if (nowTicks() >= t) return;
    waitUntil(frameStartFrom(t));
    // Woken at a frame start for the work due then: the frame shows it, at
    // the caller's next wait (or a key poll a little later).
    live.frameHeldUntil = nowTicks() + FRAME_HOLD_TICKS;
}

void setLiveSdlHints() {
    // machine.cpp turns SIGINT and SIGTERM into an Esc; SDL must not take them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "kaleidoscope");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "kaleidoscope");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "sound input");
}

std::string liveStatsJson() {
    if (machine != &liveMachine) return "";
    std::string json = ",\"present_path\":\"";
    json += live.inTerminal ? "terminal" : livePresentPath();
    json += "\"";
    json += liveAudioStatsJson();
    return json;
}

std::string sdlVersion() {
    SDL_version built;
    SDL_version linked;
    SDL_VERSION(&built);
    SDL_GetVersion(&linked);
    char text[64];
    std::snprintf(text, sizeof text, "SDL %u.%u.%u (built with %u.%u.%u)", linked.major, linked.minor, linked.patch,
                  built.major, built.minor, built.patch);
    return text;
}
