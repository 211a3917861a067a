// The live window's events (SDL2): keys into the key buffer as DOS bytes, the
// window's own keys, and the close button.
//
// Keys without a character come from key-down events and characters from
// text events, both through key_map's table; key repeat repeats. The window's
// own keys never reach the key buffer: F11 and Alt+Enter toggle full screen,
// F12 takes a screenshot, F1 the help card, F5 and F6 the look (none of them
// repeats when held), Ctrl+Up and Ctrl+Down step the gain (these repeat).
// Every key that goes to the program, and the gain keys, show the display's
// status; a new look shows its name. The close
// button puts one Esc into the buffer, so the program leaves through its own
// shut-down.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/audio/input_level.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/key_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/keys/key_map.h"
#include "platform/live/display_sdl.h"
#include "platform/live/keyboard_sdl.h"
#include "platform/live/x11_sdl.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/media/screenshot.h"
#include "platform/osd/osd.h"

// key_map speaks SDL's values without its headers; they must agree.
static_assert(KEY_CODE_BACKSPACE == SDLK_BACKSPACE && KEY_CODE_TAB == SDLK_TAB && KEY_CODE_RETURN == SDLK_RETURN &&
                  KEY_CODE_ESCAPE == SDLK_ESCAPE && KEY_CODE_DELETE == SDLK_DELETE,
              "character key codes");
static_assert(KEY_CODE_F1 == SDLK_F1 && KEY_CODE_F10 == SDLK_F10 && KEY_CODE_F11 == SDLK_F11 &&
                  KEY_CODE_F12 == SDLK_F12 && SDLK_F2 == SDLK_F1 + 1 && SDLK_F3 == SDLK_F1 + 2,
              "function key codes");
static_assert(KEY_CODE_INSERT == SDLK_INSERT && KEY_CODE_HOME == SDLK_HOME && KEY_CODE_PAGE_UP == SDLK_PAGEUP &&
                  KEY_CODE_END == SDLK_END && KEY_CODE_PAGE_DOWN == SDLK_PAGEDOWN && KEY_CODE_RIGHT == SDLK_RIGHT &&
                  KEY_CODE_LEFT == SDLK_LEFT && KEY_CODE_DOWN == SDLK_DOWN && KEY_CODE_UP == SDLK_UP,
              "cursor key codes");
static_assert(KEY_CODE_KP_ENTER == SDLK_KP_ENTER && KEY_CODE_KP_1 == SDLK_KP_1 && KEY_CODE_KP_9 == SDLK_KP_9 &&
                  KEY_CODE_KP_0 == SDLK_KP_0 && KEY_CODE_KP_PERIOD == SDLK_KP_PERIOD,
              "keypad key codes");
static_assert(KEY_MOD_LSHIFT == KMOD_LSHIFT && KEY_MOD_RSHIFT == KMOD_RSHIFT && KEY_MOD_LCTRL == KMOD_LCTRL &&
                  KEY_MOD_RCTRL == KMOD_RCTRL && KEY_MOD_LALT == KMOD_LALT && KEY_MOD_RALT == KMOD_RALT &&
                  KEY_MOD_NUM == KMOD_NUM,
              "modifier bits");

namespace {

constexpr uint8_t ESC = 0x1B;

struct EventState {
    bool closeSent = false;
    bool quiet = false;
    std::string (*changeLook)(int steps) = nullptr;
    int lastKeyDownModifiers = 0; // a text event follows the key-down that typed it
};

EventState events;

void closeRequested() {
    if (events.closeSent) return;
    events.closeSent = true;
    pushKeyByte(ESC);
}

Ticks nowMs() { return machine->now() / (clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1); }

} // namespace

// Into the current directory; a failure is said and the run goes on.
// The display says it too: the file, or why there is none.
void takeLiveScreenshot() {
    std::string path, error;
    if (!takeScreenshot(".", framePixels, dacRegisters, path, error)) {
        std::fprintf(stderr, "kaleidoscope: screenshot: %s\n", error.c_str());
        osdShowMessage(("screenshot failed: " + error).c_str(), nowMs());
    } else {
        if (!events.quiet) std::fprintf(stderr, "kaleidoscope: screenshot %s\n", path.c_str());
        if (screenshotTaken != nullptr) screenshotTaken(path.c_str());
        osdShowMessage(("screenshot " + (path.rfind("./", 0) == 0 ? path.substr(2) : path)).c_str(), nowMs());
    }
}

namespace {

void keyDown(const SDL_KeyboardEvent& key) {
    events.lastKeyDownModifiers = key.keysym.mod;
    const DosKey dos = translateKeyDown(key.keysym.sym, key.keysym.mod);
    switch (dos.windowKey) {
    case WindowKey::ToggleFullscreen:
        if (key.repeat == 0) toggleLiveFullscreen();
        return;
    case WindowKey::Screenshot:
        if (key.repeat == 0) takeLiveScreenshot();
        return;
    case WindowKey::Help:
        if (key.repeat == 0) osdToggleHelp();
        return;
    case WindowKey::LookBack:
    case WindowKey::LookOn:
        if (key.repeat == 0 && events.changeLook != nullptr) {
            const std::string name = events.changeLook(dos.windowKey == WindowKey::LookOn ? 1 : -1);
            osdShowMessage(("look " + name).c_str(), nowMs());
        }
        return;
    case WindowKey::GainUp:
    case WindowKey::GainDown:
        stepGain(gainStepOf(dos.windowKey));
        osdShowStatus(nowMs());
        return;
    case WindowKey::None: break;
    }
    if (dos.count != 0) {
        pushKey(dos.bytes, dos.count);
        osdShowStatus(nowMs());
    }
}

void textInput(const SDL_TextInputEvent& text) {
    uint8_t bytes[sizeof text.text];
    const size_t count = translateText(text.text, events.lastKeyDownModifiers, bytes, sizeof bytes);
    for (size_t i = 0; i < count; ++i) pushKeyByte(bytes[i]);
    if (count != 0) osdShowStatus(nowMs());
}

} // namespace

void pumpLiveEvents() {
    if (x11ConnectionLost()) return; // no events will come, and SDL's wait for some would not end
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
        case SDL_KEYDOWN: keyDown(event.key); break;
        case SDL_TEXTINPUT: textInput(event.text); break;
        case SDL_QUIT: closeRequested(); break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE: closeRequested(); break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_RESTORED: repaintLiveWindow(); break;
            default: break;
            }
            break;
        default: break;
        }
    }
}

void resetLiveEvents(const LiveWindowConfig& config) {
    events = EventState{};
    events.quiet = config.quiet;
    events.changeLook = config.changeLook;
}
