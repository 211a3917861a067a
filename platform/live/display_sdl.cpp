// The live display (SDL2): the frame buffer through the DAC into a window.
//
// The 8-bit frame buffer goes through a 256-entry table built from the DAC
// registers (rebuilt only when the DAC changed) to the window, scaled with
// the 640 x 480 aspect kept. Everything is created once when graphics opens.
//
// Two ways to the screen. Where OpenGL runs on real hardware, an ARGB8888
// streaming texture that the accelerated renderer scales to the window
// (texture_present_sdl.cpp). Elsewhere (Mesa's llvmpipe, as under Xvfb or on
// a machine without a GPU, where an OpenGL present costs half a core) no
// renderer at all: the changed pixels are converted straight into the
// window's own surface (surface_present_sdl.cpp); on X11 that surface is
// our own shared image, sent without waiting on the server
// (x11_present_sdl.cpp). On Wayland SDL 2 has no
// surface of the window system's own: the same surface then reaches the
// compositor through a texture of SDL's renderer.
//
// Nothing is made with vsync: under Xvfb and the dummy drivers it paces
// nothing, and the live machine's own 60 Hz clock says when to present.
#include "platform/live/display_sdl.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/live/live_input_sdl.h"
#include "platform/live/live_sdl.h"
#include "platform/live/overlay_sdl.h"
#include "platform/live/surface_present_sdl.h"
#include "platform/live/texture_present_sdl.h"
#include "platform/live/x11_present_sdl.h"
#include "platform/live/x11_sdl.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr const char* WINDOW_TITLE = "kaleidoscope";
constexpr unsigned int GL_RENDERER_NAME = 0x1F01; // GL_RENDERER, for glGetString
constexpr uint64_t FOREIGN_CHECK_FRAMES = 15;     // a quarter of a second

struct Display {
    bool open = false;
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr; // the accelerated path's; none on the window-surface path
    bool osd = false;
    ProgramView (*program)() = nullptr;
    const char* (*nowPlaying)(bool& changed) = nullptr;
    int16_t titleMode = -1; // the mode the title names; -1 before the first
    uint64_t presents = 0;
    // Full screen by hand, where no window manager does it: the window as it was.
    bool byHand = false;
    int savedX = 0, savedY = 0, savedWidth = 0, savedHeight = 0;
};

Display display;
// Outlives the display, for the --stats line at exit.
char presentPath[32] = "none";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// SDL falls back to its invisible drivers when no window system answers;
// only a user who asks for one by name gets it.
bool invisibleDriver(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

void describeNoDisplay(char* reason, size_t reasonSize, const char* sdlError) {
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::snprintf(reason, reasonSize, "no display: DISPLAY and WAYLAND_DISPLAY are not set");
    } else if (isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        // As outside text is quoted in every message: escaped, on one line.
        std::snprintf(reason, reasonSize, "no display: cannot connect to the X display %s",
                      quoted(std::getenv("DISPLAY")).c_str());
    } else if (sdlError != nullptr && *sdlError != '\0') {
        std::snprintf(reason, reasonSize, "no display: %s", sdlError);
    } else {
        std::snprintf(reason, reasonSize, "no display: cannot connect to the window system");
    }
}

void destroyAll() {
    if (x11ConnectionLost()) {
        // Nothing of SDL's video is asked again: on a dead connection,
        // destroying the window waits for an event that never comes. The
        // process is on its way out.
        stopX11Present();
        resetSurfacePresent();
        display = Display{};
        return;
    }
    destroyOverlay();
    stopTexturePresent();
    stopX11Present();
    resetSurfacePresent();
    if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
    if (display.window != nullptr) destroyWindowFetchingErrors(display.window);
    if (display.videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    display = Display{};
}

bool fail(char* reason, size_t reasonSize, const char* what) {
    const char* why = SDL_GetError();
    std::snprintf(reason, reasonSize, "%s: %s", what, *why != '\0' ? why : "the window system gave no reason");
    destroyAll();
    return false;
}

// Whether SDL's video driver hands out window surfaces of the window
// system's own (X11's shared images), not only through a renderer. Its
// Wayland driver has none; on a driver not known to have one, the surface
// through SDL's renderer costs more but is sure to draw.
bool surfaceOfItsOwn() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    for (const char* own : {"x11", "offscreen", "dummy"}) {
        if (std::strcmp(driver, own) == 0) return true;
    }
    return false;
}

// Whether the renderer's OpenGL is a software rasteriser.
bool openGlInSoftware(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    GetString getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (getString == nullptr) return false;
    const char* name = reinterpret_cast<const char*>(getString(GL_RENDERER_NAME));
    if (name == nullptr) return false;
    return std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
           std::strstr(name, "Software") != nullptr || std::strstr(name, "swrast") != nullptr;
}

// The accelerated renderer where OpenGL is real hardware; none where frames
// are better put into the window's own surface.
SDL_Renderer* acceleratedRenderer(SDL_Window* window) {
    SDL_Renderer* renderer =
        x11WithoutDirectRendering(window) ? nullptr : SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer != nullptr && !openGlInSoftware(renderer)) {
        SDL_RendererInfo info;
        SDL_GetRendererInfo(renderer, &info);
        std::snprintf(presentPath, sizeof presentPath, "%s", info.name);
        return renderer;
    }
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    // Read when the window's surface is first made: the surface goes
    // through the window system, not through a GL texture, wherever the
    // window system takes a surface. SDL's Wayland driver has no surface of
    // its own: there SDL keeps the window's surface in a texture of its
    // renderer, and a window surface refused that gets none at all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, surfaceOfItsOwn() ? "0" : "1");
    std::snprintf(presentPath, sizeof presentPath, "software");
    return nullptr;
}

bool fullscreenNow() {
    return display.byHand || (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

// The pointer would be the only thing on a full screen that is not the
// figure, whoever made it full screen (a kiosk compositor may at once).
void showPointerForState() {
    const int shown = fullscreenNow() ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != shown) SDL_ShowCursor(shown);
}

void setFullscreen(bool full) {
    if (full == fullscreenNow()) return;
    if (full && x11WithoutWindowManager(display.window)) {
        // By hand: the X server itself moves and sizes a window that no
        // manager looks after.
        SDL_GetWindowPosition(display.window, &display.savedX, &display.savedY);
        SDL_GetWindowSize(display.window, &display.savedWidth, &display.savedHeight);
        SDL_Rect screen;
        const int index = SDL_GetWindowDisplayIndex(display.window);
        if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &screen) != 0) return;
        display.byHand = true;
        SDL_SetWindowBordered(display.window, SDL_FALSE);
        SDL_SetWindowPosition(display.window, screen.x, screen.y);
        SDL_SetWindowSize(display.window, screen.w, screen.h);
        SDL_RaiseWindow(display.window);
    } else if (!full && display.byHand) {
        display.byHand = false;
        SDL_SetWindowSize(display.window, display.savedWidth, display.savedHeight);
        SDL_SetWindowPosition(display.window, display.savedX, display.savedY);
        SDL_SetWindowBordered(display.window, SDL_TRUE);
    } else {
        SDL_SetWindowFullscreen(display.window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    showPointerForState();
    repaintSurface();
}

// The title names the mode and the input; set again only when the mode changes.
void updateTitle(const ProgramView& view) {
    if (view.mode == display.titleMode || x11WindowForeign()) return;
    display.titleMode = view.mode;
    char title[512];
    windowTitle(view, title, sizeof title);
    SDL_SetWindowTitle(display.window, title);
}

// SDL's video on a window system the user can see, on the driver asked
// for if any. False with the reason.
bool startVideo(const std::string& driver, char* reason, size_t reasonSize) {
    if (!driver.empty()) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
        const char* variable = driver == "wayland" ? "WAYLAND_DISPLAY" : "DISPLAY";
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::snprintf(reason, reasonSize, "no display: the %s window system does not answer (%s%s)", driver.c_str(),
                          isSet(variable) ? SDL_GetError() : variable, isSet(variable) ? "" : " is not set");
            return false;
        }
        display.videoStarted = true;
        return true;
    }
    const bool driverChosen = isSet("SDL_VIDEODRIVER");
    // With no window system named, SDL could only end on an invisible
    // driver (after asking the ones that would complain on the terminal).
    // The console (kmsdrm) is still there for whoever names it.
    if (!driverChosen && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        describeNoDisplay(reason, reasonSize, nullptr);
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        describeNoDisplay(reason, reasonSize, SDL_GetError());
        return false;
    }
    display.videoStarted = true;
    if (!driverChosen && invisibleDriver(SDL_GetCurrentVideoDriver())) {
        describeNoDisplay(reason, reasonSize, nullptr);
        destroyAll();
        return false;
    }
    return true;
}

// SDL's index of display `number` (1 the first); the primary where there is
// no such display, which the command line was checked for.
unsigned int chosenDisplay(int number) {
    return number >= 1 && number <= SDL_GetNumVideoDisplays() ? static_cast<unsigned int>(number - 1) : 0u;
}

// Where a window opens on display `index`: centred, as SDL places it, along
// each side that the display (less its panels) has room for; along one that
// it has not, at that side's start, so that the title bar and the top rows
// are on the display and the picture is cut at the bottom (or the right).
void windowPlace(unsigned int index, int& x, int& y) {
    x = y = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    SDL_Rect area = {0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(static_cast<int>(index), &area) != 0) return;
    if (area.w < FRAME_WIDTH) x = area.x;
    if (area.h < FRAME_HEIGHT) y = area.y;
}

// Another program's X window (a screensaver's): drawn into as it is, at its
// whole size, through its own surface (its visual is not ours to choose for
// OpenGL). Its title, size and place stay the other program's.
unsigned long foreignId = 0;
bool foreignRoot = false;

bool prepareForeignWindow(char* reason, size_t reasonSize) {
    const unsigned long id = foreignRoot ? x11RootWindow() : foreignId;
    if (id == 0) {
        std::snprintf(reason, reasonSize, "no X display to find the root window on");
        destroyAll();
        return false;
    }
    display.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(id)));
    if (display.window == nullptr) return fail(reason, reasonSize, "cannot draw into the window given");
    x11WindowIsForeign();
    catchXErrors(display.window);
    catchXConnectionLoss(display.window);
    std::snprintf(presentPath, sizeof presentPath, "software");
    if (SDL_GetWindowSurface(display.window) == nullptr) return fail(reason, reasonSize, "cannot draw into the window");
    return true;
}

// Everything of the window but showing it: SDL's video, the window hidden
// and the way frames reach it. Done once; on failure nothing is left.
bool prepareWindow(const LiveWindowConfig& config, char* reason, size_t reasonSize) {
    if (display.window != nullptr) return true;
    setLiveSdlHints();
    if (!startVideo(config.videoDriver, reason, reasonSize)) return false;
    if (foreignId != 0 || foreignRoot) return prepareForeignWindow(reason, reasonSize);
    // Hidden until the renderer is settled: making an OpenGL renderer may
    // recreate the window underneath. Full screen goes on the display the
    // window is on.
    const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    int x = 0;
    int y = 0;
    windowPlace(chosenDisplay(config.display), x, y);
    display.window = SDL_CreateWindow(WINDOW_TITLE, x, y, FRAME_WIDTH, FRAME_HEIGHT, flags);
    if (display.window == nullptr) return fail(reason, reasonSize, "cannot create the window");
    catchXErrors(display.window);
    catchXConnectionLoss(display.window);
    display.renderer = acceleratedRenderer(display.window);
    if (display.renderer != nullptr) {
        if (!startTexturePresent(display.renderer)) return fail(reason, reasonSize, "cannot create the screen texture");
    } else if (startX11Present(display.window)) {
        std::snprintf(presentPath, sizeof presentPath, "x11-shm");
    } else if (SDL_GetWindowSurface(display.window) == nullptr) {
        return fail(reason, reasonSize, "cannot draw into the window");
    }
    SDL_SetWindowMinimumSize(display.window, FRAME_WIDTH / 4, FRAME_HEIGHT / 4);
    return true;
}

} // namespace

bool listLiveDisplays(const std::string& videoDriver, std::string& lines, int& count, std::string& reason) {
    lines.clear();
    count = 0;
    if (display.open || display.videoStarted) {
        reason = "the display is open";
        return false;
    }
    char why[256];
    setLiveSdlHints();
    if (!startVideo(videoDriver, why, sizeof why)) {
        reason = why;
        return false;
    }
    count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds = {0, 0, 0, 0};
        SDL_GetDisplayBounds(i, &bounds);
        const char* name = SDL_GetDisplayName(i);
        char line[256];
        std::snprintf(line, sizeof line, "%d: %dx%d at %d,%d (%s)\n", i + 1, bounds.w, bounds.h, bounds.x, bounds.y,
                      name != nullptr ? name : "no name");
        lines += line;
    }
    destroyAll();
    if (count < 1) {
        reason = "the window system names no display";
        return false;
    }
    return true;
}

// A preparation that failed is said when the display opens, not tried again
// (a window system's libraries may say their own line on every try).
bool prepareFailed = false;
char prepareReason[256];

void prepareLiveDisplay(const LiveWindowConfig& config) {
    if (display.open || display.window != nullptr || prepareFailed) return;
    prepareFailed = !prepareWindow(config, prepareReason, sizeof prepareReason);
}

bool openLiveDisplay(const LiveWindowConfig& config, char* reason, size_t reasonSize) {
    if (display.open) return true;
    if (prepareFailed) {
        prepareFailed = false;
        std::snprintf(reason, reasonSize, "%s", prepareReason);
        return false;
    }
    if (!prepareWindow(config, reason, reasonSize)) return false;
    const bool foreign = x11WindowForeign();
    if (!foreign) SDL_ShowWindow(display.window);
    display.osd = config.osd;
    display.program = config.program;
    display.nowPlaying = config.nowPlaying;
    startOsd(config.osd, liveInputName().c_str(), liveInputCaptures());
    // Shown first as a window, so that going back from full screen returns to it.
    if (config.fullscreen && !foreign) setFullscreen(true);
    showPointerForState();
    SDL_StartTextInput();
    display.open = true;
    repaintSurface();
    return true;
}

void drawIntoWindow(unsigned long id, bool root) {
    foreignId = id;
    foreignRoot = root;
}

void closeLiveDisplay() { destroyAll(); }

bool liveDisplayOpen() { return display.open; }

bool liveWindowLost() { return x11WindowLost(); }

bool liveWindowForeign() { return x11WindowForeign(); }

const char* livePresentPath() { return presentPath; }

void presentLiveFrame() {
    if (!display.open || x11ConnectionLost()) return;
    if (display.nowPlaying != nullptr) {
        bool changed = false;
        const char* track = display.nowPlaying(changed);
        if (changed) {
            osdSetTrack(track, machine->now() / (clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1));
            display.titleMode = -1; // the title is set again
        }
    }
    ProgramView view = {};
    const bool viewed = display.program != nullptr;
    if (viewed) {
        view = display.program();
        updateTitle(view);
    }
    // Another program's window may go without a word: asked after now and then.
    if (x11WindowForeign() && ++display.presents % FOREIGN_CHECK_FRAMES == 0) x11CheckWindow(display.window);
    const ProgramView* shown = viewed && display.osd ? &view : nullptr;
    if (display.renderer != nullptr) {
        presentThroughTexture(display.renderer, shown);
    } else {
        presentToSurface(display.window, shown);
        // Our own image could not follow the window (a new size it could
        // not be made at): SDL's surface has taken over.
        if (std::strcmp(presentPath, "x11-shm") == 0 && !x11PresentOn()) {
            std::snprintf(presentPath, sizeof presentPath, "software");
        }
    }
}

void repaintLiveWindow() {
    if (display.open && !x11ConnectionLost()) showPointerForState();
    repaintSurface();
}

void toggleLiveFullscreen() {
    if (!display.open || x11ConnectionLost()) return;
    setFullscreen(!fullscreenNow());
}
