// The live display (SDL2): the frame buffer through the DAC into a window.
//
// The 8-bit frame buffer goes through a 256-entry table built from the DAC
// registers (rebuilt only when the DAC changed) into an ARGB8888 streaming
// texture, which the renderer scales to the window with the 640 x 480 aspect
// kept. Everything is created once when graphics opens.
//
// Which renderer: SDL on X11 presents even its software renderer through an
// OpenGL texture by default. Where OpenGL itself runs in software (Mesa's
// llvmpipe, as under Xvfb or on a machine without a GPU) that costs half a
// core, so there the display takes SDL's software renderer on a window
// framebuffer that goes straight to the window system.
//
// The renderer is made without vsync: under Xvfb and the dummy drivers it
// paces nothing, and the live machine's own 60 Hz clock says when to present.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/live/live.h"
#include "platform/live/live_input.h"
#include "platform/live/live_window.h"
#include "platform/machine/input_level.h"
#include "platform/machine/machine.h"
#include "platform/machine/stop.h"
#include "platform/osd/compositor.h"
#include "platform/osd/osd.h"

namespace {

constexpr const char* WINDOW_TITLE = "kaleidoscope";
constexpr unsigned int GL_RENDERER_NAME = 0x1F01; // GL_RENDERER, for glGetString

struct Display {
    bool open = false;
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t colours[DAC_ENTRIES] = {};
    // The texture keeps its pixels between locks (checked when it is made):
    // then only the pixels that changed since the last present are converted.
    bool texturePersists = false;
    bool textureCurrent = false; // the texture shows shownPixels through `colours`
    bool softwarePath = false;
    int clearedWidth = 0, clearedHeight = 0; // the output size last painted black
    uint32_t coloursAtDacChange = 0;
    bool coloursValid = false;
};

Display display;

// One box of the on-screen display in a texture of its own, redrawn only when
// its text or scale changes; its fade is the texture's alpha.
struct OverlayBox {
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    int width = 0, height = 0;
    int scale = 0;
    char drawn[OSD_MAX_LINES * OSD_LINE_LENGTH] = "";
};

struct Overlay {
    bool enabled = false;
    ProgramView (*program)() = nullptr;
    OverlayBox boxes[3];
    OsdFrame frame;
    int16_t titleMode = -1; // the mode the title names; -1 before the first
    // Full screen by hand, where no window manager does it: the window as it was.
    bool byHand = false;
    int savedX = 0, savedY = 0, savedWidth = 0, savedHeight = 0;
};

Overlay overlay;
uint8_t shownPixels[FRAME_PIXELS]; // the frame buffer as last presented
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
        std::snprintf(reason, reasonSize, "no display: cannot connect to the X display \"%s\"", std::getenv("DISPLAY"));
    } else if (sdlError != nullptr && *sdlError != '\0') {
        std::snprintf(reason, reasonSize, "no display: %s", sdlError);
    } else {
        std::snprintf(reason, reasonSize, "no display: cannot connect to the window system");
    }
}

void destroyOverlay() {
    for (OverlayBox& box : overlay.boxes) {
        if (box.texture != nullptr) SDL_DestroyTexture(box.texture);
    }
    overlay = Overlay{};
}

void destroyAll() {
    destroyOverlay();
    if (display.texture != nullptr) SDL_DestroyTexture(display.texture);
    if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
    if (display.window != nullptr) SDL_DestroyWindow(display.window);
    if (display.videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    display = Display{};
}

bool fail(char* reason, size_t reasonSize, const char* what) {
    std::snprintf(reason, reasonSize, "%s: %s", what, SDL_GetError());
    destroyAll();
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

// An X server without DRI2 or DRI3 (Xvfb, a remote display) can only offer
// OpenGL in software: no need to start it up to find that out, which costs
// a tenth of a second and leaves a pool of rasteriser threads behind.
bool x11WithoutDirectRendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    using QueryExtension = int (*)(void*, const char*, int*, int*, int*);
    auto query = reinterpret_cast<QueryExtension>(dlsym(RTLD_DEFAULT, "XQueryExtension"));
    if (query == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    void* x = info.info.x11.display;
    return query(x, "DRI3", &opcode, &event, &error) == 0 && query(x, "DRI2", &opcode, &event, &error) == 0;
}

// Another program may destroy the window (xdotool windowclose, a session's
// clean-up). Xlib's own handler would print its request dump and end the
// process on the spot, past the shut-down and its recording; instead one
// line of ours, and the run ends through the shut-down with status 1.
bool windowLost = false;

int onXError(Display* x, XErrorEvent* event) {
    if (windowLost) return 0;
    windowLost = true;
    char text[160] = "an X error";
    using GetErrorText = int (*)(Display*, int, char*, int);
    if (auto getText = reinterpret_cast<GetErrorText>(dlsym(RTLD_DEFAULT, "XGetErrorText"))) {
        getText(x, event->error_code, text, static_cast<int>(sizeof text));
    }
    std::fprintf(stderr, "kaleidoscope: the window can no longer be drawn (%s): another program closed it\n", text);
    requestStop(0);
    return 0;
}

void catchXErrors(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    using Handler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"))) set(onXError);
}

SDL_Renderer* createRenderer(SDL_Window* window) {
    SDL_Renderer* renderer =
        x11WithoutDirectRendering(window) ? nullptr : SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer != nullptr && !openGlInSoftware(renderer)) {
        SDL_RendererInfo info;
        SDL_GetRendererInfo(renderer, &info);
        std::snprintf(presentPath, sizeof presentPath, "%s", info.name);
        return renderer;
    }
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    // Read when the window's framebuffer is first made, which the software
    // renderer does now: present through the window system, not a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    std::snprintf(presentPath, sizeof presentPath, "software");
    return renderer;
}

// SDL does not promise that a streaming texture keeps its pixels from one
// lock to the next, though its renderers do: look before relying on it.
bool texturePersists(SDL_Texture* texture) {
    constexpr uint32_t MARK = 0x5A1E0F3Cu;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
    static_cast<uint32_t*>(pixels)[0] = MARK;
    SDL_UnlockTexture(texture);
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
    const bool kept = static_cast<uint32_t*>(pixels)[0] == MARK;
    SDL_UnlockTexture(texture);
    return kept;
}

void rebuildColours() {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        display.colours[i] = 0xFF000000u | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
    }
    display.coloursAtDacChange = dacChanges;
    display.coloursValid = true;
}

// Whether a window manager runs on this X display (one that keeps the
// _NET_SUPPORTING_WM_CHECK window on the root). Without one, nobody acts on a
// request for full screen: the window stays as it is while SDL draws as if it
// filled the screen. Not X11, or Xlib not to be found: assume one.
bool x11WithoutWindowManager(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using DefaultRoot = unsigned long (*)(void*);
    using GetProperty = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*,
                                int*, unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
    auto defaultRoot = reinterpret_cast<DefaultRoot>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
    auto getProperty = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
    auto xFree = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "XFree"));
    if (internAtom == nullptr || defaultRoot == nullptr || getProperty == nullptr || xFree == nullptr) return false;
    void* x = info.info.x11.display;
    const unsigned long check = internAtom(x, "_NET_SUPPORTING_WM_CHECK", 1);
    if (check == 0) return true;
    constexpr unsigned long WINDOW_TYPE = 33; // XA_WINDOW
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char* data = nullptr;
    const int status =
        getProperty(x, defaultRoot(x), check, 0, 1, 0, WINDOW_TYPE, &type, &format, &items, &after, &data);
    if (data != nullptr) xFree(data);
    return status != 0 || type != WINDOW_TYPE || items != 1;
}

bool fullscreenNow() {
    return overlay.byHand || (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void setFullscreen(bool full) {
    if (full == fullscreenNow()) return;
    if (full && x11WithoutWindowManager(display.window)) {
        // By hand: the X server itself moves and sizes a window that no
        // manager looks after.
        SDL_GetWindowPosition(display.window, &overlay.savedX, &overlay.savedY);
        SDL_GetWindowSize(display.window, &overlay.savedWidth, &overlay.savedHeight);
        SDL_Rect screen;
        const int index = SDL_GetWindowDisplayIndex(display.window);
        if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &screen) != 0) return;
        overlay.byHand = true;
        SDL_SetWindowBordered(display.window, SDL_FALSE);
        SDL_SetWindowPosition(display.window, screen.x, screen.y);
        SDL_SetWindowSize(display.window, screen.w, screen.h);
        SDL_RaiseWindow(display.window);
    } else if (!full && overlay.byHand) {
        overlay.byHand = false;
        SDL_SetWindowSize(display.window, overlay.savedWidth, overlay.savedHeight);
        SDL_SetWindowPosition(display.window, overlay.savedX, overlay.savedY);
        SDL_SetWindowBordered(display.window, SDL_TRUE);
    } else {
        SDL_SetWindowFullscreen(display.window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    // The pointer would be the only thing on a full screen that is not the figure.
    SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
}

// The box's texture holds its text as it is now, at `scale`.
bool prepareBox(OverlayBox& box, const OsdLines& lines, int scale) {
    char text[sizeof box.drawn];
    size_t used = 0;
    for (int i = 0; i < lines.count; ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s\n", lines.lines[i]);
        if (n > 0) used = used + static_cast<size_t>(n) < sizeof text ? used + static_cast<size_t>(n) : sizeof text - 1;
    }
    text[used] = '\0';
    if (box.texture != nullptr && box.scale == scale && std::strcmp(text, box.drawn) == 0) return true;
    textBoxSize(lines.lines, lines.count, scale, box.width, box.height);
    if (box.texture == nullptr || box.width > box.textureWidth || box.height > box.textureHeight) {
        if (box.texture != nullptr) SDL_DestroyTexture(box.texture);
        box.textureWidth = box.width > box.textureWidth ? box.width : box.textureWidth;
        box.textureHeight = box.height > box.textureHeight ? box.height : box.textureHeight;
        box.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        box.textureWidth, box.textureHeight);
        if (box.texture == nullptr) return false;
        SDL_SetTextureBlendMode(box.texture, SDL_BLENDMODE_BLEND);
    }
    void* pixels = nullptr;
    int pitch = 0;
    const SDL_Rect area = {0, 0, box.width, box.height};
    if (SDL_LockTexture(box.texture, &area, &pixels, &pitch) != 0) return false;
    for (int y = 0; y < box.height; ++y) {
        std::memset(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch, 0,
                    static_cast<size_t>(box.width) * 4);
    }
    Canvas canvas = {static_cast<uint32_t*>(pixels), box.width, box.height, pitch / 4};
    drawTextBox(canvas, TextBox{lines.lines, lines.count, 0, 0, 255}, scale);
    SDL_UnlockTexture(box.texture);
    box.scale = scale;
    std::memcpy(box.drawn, text, used + 1);
    return true;
}

// The display's boxes over the picture, at the output's own pixels, inside
// the picture (the software path repaints only the picture each frame).
void drawOverlay(const SDL_Rect& picture, const ProgramView& view) {
    const Ticks ticksPerMs = clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1;
    const Ticks now = machine->now();
    const Ticks silentFor = inputSeen() && now > silentSince() ? now - silentSince() : 0;
    const LevelView level = {currentGain(), gainIsAutomatic(), inputSeen(), silentFor / ticksPerMs};
    composeOsd(now / ticksPerMs, view, level, overlay.frame);
    if (!overlay.frame.any()) return;
    const int scale = textScale(picture.w, picture.h);
    const int margin = 4 * scale;
    const OsdLines* kinds[3] = {&overlay.frame.status, &overlay.frame.notice, &overlay.frame.help};
    for (int k = 0; k < 3; ++k) {
        const OsdLines& lines = *kinds[k];
        OverlayBox& box = overlay.boxes[k];
        if (lines.count == 0 || lines.opacity == 0 || !prepareBox(box, lines, scale)) continue;
        SDL_Rect to = {picture.x + margin, picture.y + margin, box.width, box.height};
        if (k == 1) to.y = picture.y + picture.h - box.height - margin;
        if (k == 2) {
            to.x = picture.x + (picture.w - box.width) / 2;
            to.y = picture.y + (picture.h - box.height) / 2;
        }
        const SDL_Rect from = {0, 0, box.width, box.height};
        SDL_SetTextureAlphaMod(box.texture, lines.opacity);
        SDL_RenderCopy(display.renderer, box.texture, &from, &to);
    }
}

// The title names the mode and the input; set again only when the mode changes.
void updateTitle(const ProgramView& view) {
    if (view.mode == overlay.titleMode) return;
    overlay.titleMode = view.mode;
    char title[256];
    windowTitle(view, title, sizeof title);
    SDL_SetWindowTitle(display.window, title);
}

} // namespace

bool openLiveDisplay(const LiveWindowConfig& config, char* reason, size_t reasonSize) {
    if (display.open) return true;
    setLiveSdlHints();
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

    // Hidden until the renderer is settled: making an OpenGL renderer may
    // recreate the window underneath.
    const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    display.window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, FRAME_WIDTH,
                                      FRAME_HEIGHT, flags);
    if (display.window == nullptr) return fail(reason, reasonSize, "cannot create the window");
    catchXErrors(display.window);
    display.renderer = createRenderer(display.window);
    if (display.renderer == nullptr) return fail(reason, reasonSize, "cannot create a renderer");
    display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        FRAME_WIDTH, FRAME_HEIGHT);
    if (display.texture == nullptr) return fail(reason, reasonSize, "cannot create the screen texture");
    display.texturePersists = texturePersists(display.texture);
    display.softwarePath = std::strcmp(presentPath, "software") == 0;
    display.textureCurrent = false;
    SDL_SetWindowMinimumSize(display.window, FRAME_WIDTH / 4, FRAME_HEIGHT / 4);
    SDL_ShowWindow(display.window);
    overlay.enabled = config.osd;
    overlay.program = config.program;
    startOsd(config.osd, liveInputName().c_str(), liveInputCaptures());
    // Shown first as a window, so that going back from full screen returns to it.
    if (config.fullscreen) setFullscreen(true);
    SDL_StartTextInput();
    display.open = true;
    display.coloursValid = false;
    return true;
}

void closeLiveDisplay() { destroyAll(); }

bool liveDisplayOpen() { return display.open; }

bool liveWindowLost() { return windowLost; }

const char* livePresentPath() { return presentPath; }

void presentLiveFrame() {
    if (!display.open) return;
    if (!display.coloursValid || display.coloursAtDacChange != dacChanges) {
        rebuildColours();
        display.textureCurrent = false;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(display.texture, nullptr, &pixels, &pitch) != 0) return;
    const bool delta = display.texturePersists && display.textureCurrent;
    const uint8_t* from = framePixels;
    uint8_t* seen = shownPixels;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
        if (delta) {
            // Eight pixels at a time: most of a frame is as it was.
            for (int x = 0; x < FRAME_WIDTH; x += 8) {
                uint64_t now, before;
                std::memcpy(&now, from + x, 8);
                std::memcpy(&before, seen + x, 8);
                if (now == before) continue;
                for (int i = x; i < x + 8; ++i) row[i] = display.colours[from[i]];
            }
        } else {
            for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = display.colours[from[x]];
        }
        std::memcpy(seen, from, FRAME_WIDTH);
        from += FRAME_WIDTH;
        seen += FRAME_WIDTH;
    }
    SDL_UnlockTexture(display.texture);
    display.textureCurrent = true;
    // The software renderer draws into the window's own surface, which keeps
    // what it holds: the black bars around the picture need painting only
    // when the window's size changed. Other renderers start each frame afresh.
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(display.renderer, &width, &height);
    if (!display.softwarePath || width != display.clearedWidth || height != display.clearedHeight) {
        SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
        SDL_RenderClear(display.renderer);
        display.clearedWidth = width;
        display.clearedHeight = height;
    }
    // The picture with its 4:3 kept, centred; the display's text over it.
    const PixelRect fitted = fitPicture(width, height, FRAME_WIDTH, FRAME_HEIGHT);
    const SDL_Rect picture = {fitted.x, fitted.y, fitted.width, fitted.height};
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &picture);
    if (overlay.program != nullptr) {
        const ProgramView view = overlay.program();
        if (overlay.enabled) drawOverlay(picture, view);
        updateTitle(view);
    }
    SDL_RenderPresent(display.renderer);
}

void toggleLiveFullscreen() {
    if (!display.open) return;
    setFullscreen(!fullscreenNow());
}
