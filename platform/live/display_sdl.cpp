// The live display (SDL2): the frame buffer through the DAC into a window.
//
// The 8-bit frame buffer goes through a 256-entry table built from the DAC
// registers (rebuilt only when the DAC changed) to the window, scaled with
// the 640 x 480 aspect kept. Everything is created once when graphics opens.
//
// Two ways to the screen. Where OpenGL runs on real hardware, an ARGB8888
// streaming texture that the accelerated renderer scales to the window.
// Elsewhere (Mesa's llvmpipe, as under Xvfb or on a machine without a GPU,
// where an OpenGL present costs half a core) no renderer at all: the changed
// pixels are converted straight into the window's own surface, scaled
// nearest-neighbour, and only the parts that changed go to the window system,
// in a few rectangles (changed_tiles.h).
//
// Nothing is made with vsync: under Xvfb and the dummy drivers it paces
// nothing, and the live machine's own 60 Hz clock says when to present.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio/input_level.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/live/changed_tiles.h"
#include "platform/live/live.h"
#include "platform/live/live_input.h"
#include "platform/live/live_window.h"
#include "platform/machine/machine.h"
#include "platform/machine/stop.h"
#include "platform/osd/compositor.h"
#include "platform/osd/osd.h"

namespace {

constexpr const char* WINDOW_TITLE = "kaleidoscope";
constexpr unsigned int GL_RENDERER_NAME = 0x1F01; // GL_RENDERER, for glGetString

constexpr int MAX_BOXES = 3;
// Every tile on its own, and each box where it was and where it is.
constexpr int MAX_UPDATE_RECTS = TILE_COLUMNS * TILE_ROWS + 2 * MAX_BOXES;

struct Display {
    bool open = false;
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    // The accelerated path: a renderer and the frame's texture.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t colours[DAC_ENTRIES] = {}; // ARGB8888 on the accelerated path, else the surface's own format
    // The texture keeps its pixels between locks (checked when it is made):
    // then only the pixels that changed since the last present are converted.
    bool texturePersists = false;
    bool textureCurrent = false; // the texture shows shownPixels through `colours`
    uint32_t coloursAtDacChange = 0;
    bool coloursValid = false;

    // The window-surface path: the surface as last drawn into, and what
    // it was made as (SDL makes a new one after a resize).
    SDL_Surface* surface = nullptr;
    int surfaceWidth = 0, surfaceHeight = 0;
    uint32_t surfaceFormat = 0;
    bool repaintAll = true; // the whole surface, bars included, on the next present
    SDL_Rect picture = {0, 0, 0, 0};
    // For each output column (row) of the picture, the frame's column (row)
    // it shows; and for each frame column (row), the first output column
    // (row) that shows it or a later one.
    std::vector<int> sourceColumn, sourceRow;
    int firstColumn[FRAME_WIDTH + 1] = {}, firstRow[FRAME_HEIGHT + 1] = {};
    // The DAC's entries whose colour differs from what the surface shows.
    bool entryChanged[DAC_ENTRIES] = {};
    SDL_Rect updates[MAX_UPDATE_RECTS];
};

Display display;

// One box of the on-screen display, drawn at full opacity into a layer of
// its own only when its text or scale changes; its fade is applied when the
// layer goes over the picture. The accelerated path keeps the layer in a
// texture too.
struct OverlayBox {
    std::vector<uint32_t> layer; // width x height, ARGB8888 with straight alpha
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    int width = 0, height = 0;
    int scale = 0;
    uint32_t version = 0; // counts the redraws of the layer
    char drawn[OSD_MAX_LINES * OSD_LINE_LENGTH] = "";
};

// A box as it was composited into the window surface.
struct DrawnBox {
    const OverlayBox* box;
    SDL_Rect at;    // where the whole box went
    SDL_Rect drawn; // the part inside the picture
    uint8_t opacity;
    uint32_t version;
};

struct Overlay {
    bool enabled = false;
    ProgramView (*program)() = nullptr;
    OverlayBox boxes[MAX_BOXES];
    OsdFrame frame;
    int16_t titleMode = -1; // the mode the title names; -1 before the first
    // Full screen by hand, where no window manager does it: the window as it was.
    bool byHand = false;
    int savedX = 0, savedY = 0, savedWidth = 0, savedHeight = 0;
    // Where boxes were drawn into the window surface at the last present:
    // the picture must come back there.
    DrawnBox drawnBoxes[MAX_BOXES];
    int drawnBoxCount = 0;
    std::vector<uint32_t> scratch; // a box's area of the surface as ARGB8888
};

Overlay overlay;
uint8_t shownPixels[FRAME_PIXELS]; // the frame buffer as the texture last took it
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

// The window's X connection, or none where SDL runs on another window system.
::Display* xDisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

void destroyAll() {
    destroyOverlay();
    if (display.texture != nullptr) SDL_DestroyTexture(display.texture);
    if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
    if (display.window != nullptr) {
        // The errors its destruction may bring (a window another program
        // closed) are fetched now, while our handler is in place: SDL puts
        // Xlib's own back before it closes the connection.
        ::Display* x = xDisplayOf(display.window);
        SDL_DestroyWindow(display.window);
        using Sync = int (*)(::Display*, int);
        if (x != nullptr) {
            if (auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"))) sync(x, 0);
        }
    }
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
    // through the window system, not through a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    std::snprintf(presentPath, sizeof presentPath, "software");
    return nullptr;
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

// The DAC's colours in the output's pixel format (ARGB8888 for the
// texture); on the surface path also which entries turned since the surface
// was drawn.
void rebuildColours(const SDL_PixelFormat* format) {
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        const uint32_t colour = format != nullptr
                                    ? SDL_MapRGB(format, c.red, c.green, c.blue)
                                    : 0xFF000000u | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
        display.entryChanged[i] = !display.coloursValid || colour != display.colours[i];
        display.colours[i] = colour;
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
    display.repaintAll = true;
}

// The box's layer (and on the accelerated path its texture) holds its text
// as it is now, at `scale`.
bool prepareBox(OverlayBox& box, const OsdLines& lines, int scale) {
    char text[sizeof box.drawn];
    size_t used = 0;
    for (int i = 0; i < lines.count; ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s\n", lines.lines[i]);
        if (n > 0) used = used + static_cast<size_t>(n) < sizeof text ? used + static_cast<size_t>(n) : sizeof text - 1;
    }
    text[used] = '\0';
    if (box.scale == scale && !box.layer.empty() && std::strcmp(text, box.drawn) == 0) return true;
    textBoxSize(lines.lines, lines.count, scale, box.width, box.height);
    box.layer.assign(static_cast<size_t>(box.width) * static_cast<size_t>(box.height), 0);
    Canvas canvas = {box.layer.data(), box.width, box.height, box.width};
    drawTextBox(canvas, TextBox{lines.lines, lines.count, 0, 0, 255}, scale);
    box.scale = scale;
    ++box.version;
    std::memcpy(box.drawn, text, used + 1);
    if (display.renderer == nullptr) return true;
    if (box.texture == nullptr || box.width > box.textureWidth || box.height > box.textureHeight) {
        if (box.texture != nullptr) SDL_DestroyTexture(box.texture);
        box.textureWidth = box.width > box.textureWidth ? box.width : box.textureWidth;
        box.textureHeight = box.height > box.textureHeight ? box.height : box.textureHeight;
        box.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        box.textureWidth, box.textureHeight);
        if (box.texture == nullptr) return false;
        SDL_SetTextureBlendMode(box.texture, SDL_BLENDMODE_BLEND);
    }
    const SDL_Rect area = {0, 0, box.width, box.height};
    return SDL_UpdateTexture(box.texture, &area, box.layer.data(), box.width * 4) == 0;
}

// The boxes to show over `picture` now: each prepared, with where it goes
// and how opaque it is. Returns how many.
int placeBoxes(const SDL_Rect& picture, const ProgramView& view, OverlayBox* placed[MAX_BOXES], SDL_Rect at[MAX_BOXES],
               uint8_t opacity[MAX_BOXES]) {
    const Ticks ticksPerMs = clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1;
    const Ticks now = machine->now();
    const Ticks silentFor = inputSeen() && now > silentSince() ? now - silentSince() : 0;
    const LevelView level = {currentGain(), gainIsAutomatic(), inputSeen(), silentFor / ticksPerMs};
    composeOsd(now / ticksPerMs, view, level, overlay.frame);
    if (!overlay.frame.any()) return 0;
    const int scale = textScale(picture.w, picture.h);
    const int margin = 4 * scale;
    const OsdLines* kinds[MAX_BOXES] = {&overlay.frame.status, &overlay.frame.notice, &overlay.frame.help};
    int count = 0;
    for (int k = 0; k < MAX_BOXES; ++k) {
        const OsdLines& lines = *kinds[k];
        OverlayBox& box = overlay.boxes[k];
        if (lines.count == 0 || lines.opacity == 0 || !prepareBox(box, lines, scale)) continue;
        SDL_Rect to = {picture.x + margin, picture.y + margin, box.width, box.height};
        if (k == 1) to.y = picture.y + picture.h - box.height - margin;
        if (k == 2) {
            to.x = picture.x + (picture.w - box.width) / 2;
            to.y = picture.y + (picture.h - box.height) / 2;
        }
        placed[count] = &box;
        at[count] = to;
        opacity[count] = lines.opacity;
        ++count;
    }
    return count;
}

// The display's boxes over the picture, at the output's own pixels.
void drawOverlayTextures(const SDL_Rect& picture, const ProgramView& view) {
    OverlayBox* boxes[MAX_BOXES];
    SDL_Rect at[MAX_BOXES];
    uint8_t opacity[MAX_BOXES];
    const int count = placeBoxes(picture, view, boxes, at, opacity);
    for (int i = 0; i < count; ++i) {
        const SDL_Rect from = {0, 0, boxes[i]->width, boxes[i]->height};
        SDL_SetTextureAlphaMod(boxes[i]->texture, opacity[i]);
        SDL_RenderCopy(display.renderer, boxes[i]->texture, &from, &at[i]);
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

// The window-surface path.

void storePixel(uint8_t* at, int bytesPerPixel, uint32_t colour) {
    if (bytesPerPixel == 4) {
        std::memcpy(at, &colour, 4);
    } else {
        // The low bytes of the mapped value, as SDL keeps them in memory.
        const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                  static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
        std::memcpy(at, bytes, static_cast<size_t>(bytesPerPixel));
    }
}

// The frame scaled nearest-neighbour to `picture`: output column dx of the
// picture shows frame column dx * 640 / width, and likewise for rows.
void mapPicture(const SDL_Rect& picture) {
    display.picture = picture;
    display.sourceColumn.resize(static_cast<size_t>(picture.w));
    display.sourceRow.resize(static_cast<size_t>(picture.h));
    for (int dx = 0; dx < picture.w; ++dx) {
        display.sourceColumn[static_cast<size_t>(dx)] =
            static_cast<int>(static_cast<int64_t>(dx) * FRAME_WIDTH / picture.w);
    }
    for (int dy = 0; dy < picture.h; ++dy) {
        display.sourceRow[static_cast<size_t>(dy)] =
            static_cast<int>(static_cast<int64_t>(dy) * FRAME_HEIGHT / picture.h);
    }
    // The first output column at or past frame column sx: sx * width / 640, rounded up.
    for (int sx = 0; sx <= FRAME_WIDTH; ++sx) {
        display.firstColumn[sx] =
            static_cast<int>((static_cast<int64_t>(sx) * picture.w + FRAME_WIDTH - 1) / FRAME_WIDTH);
    }
    for (int sy = 0; sy <= FRAME_HEIGHT; ++sy) {
        display.firstRow[sy] =
            static_cast<int>((static_cast<int64_t>(sy) * picture.h + FRAME_HEIGHT - 1) / FRAME_HEIGHT);
    }
}

bool intersect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect& out) { return SDL_IntersectRect(&a, &b, &out); }

// The picture's pixels in `area` (output coordinates) drawn afresh from the frame.
void convertArea(SDL_Surface* surface, const SDL_Rect& area) {
    SDL_Rect clip;
    if (!intersect(area, display.picture, clip)) return;
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const SDL_Rect& picture = display.picture;
    for (int y = clip.y; y < clip.y + clip.h; ++y) {
        const uint8_t* from = framePixels + display.sourceRow[static_cast<size_t>(y - picture.y)] * FRAME_WIDTH;
        uint8_t* to = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                      static_cast<ptrdiff_t>(clip.x) * bytesPerPixel;
        for (int x = clip.x; x < clip.x + clip.w; ++x, to += bytesPerPixel) {
            storePixel(to, bytesPerPixel,
                       display.colours[from[display.sourceColumn[static_cast<size_t>(x - picture.x)]]]);
        }
    }
}

// Which of the eight bytes loaded into a word holds its lowest set bit.
int byteOfBit(uint64_t word) {
    const int low = __builtin_ctzll(word) / 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 7 - low;
#else
    return low;
#endif
}

// Converts into the surface the groups of the frame that were written since
// the last present, and with `paletteTurned` also those holding an entry that
// changed colour; marks their tiles, and clears the written marks.
void convertChanged(SDL_Surface* surface, bool paletteTurned, bool tiles[TILE_ROWS][TILE_COLUMNS]) {
    // First which groups, then their pixels: the surface's lines they go to
    // are mostly not in this core's cache (the window system read them
    // last), and a loop that only converts has many of them coming at once.
    static uint16_t groups[FRAME_GROUPS];
    static_assert(FRAME_GROUPS <= 65536, "a group's number fits 16 bits");
    int count = 0;
    const uint8_t* written = frameGroupsWritten;
    if (!paletteTurned) {
        for (int g = 0; g < FRAME_GROUPS; g += 8) {
            // Eight marks at once: most of a frame was not written.
            uint64_t any;
            std::memcpy(&any, written + g, 8);
            if (any == 0) continue;
            // The top bit of each byte that is not zero, taken lowest first:
            // no branch per mark, whose outcome the processor cannot guess.
            constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
            for (uint64_t marked = (((any & LOW7) + LOW7) | any) & ~LOW7; marked != 0; marked &= marked - 1) {
                groups[count++] = static_cast<uint16_t>(g + byteOfBit(marked));
            }
        }
    } else {
        const bool* turned = display.entryChanged;
        for (int g = 0; g < FRAME_GROUPS; ++g) {
            const uint8_t* at = framePixels + g * FRAME_GROUP;
            uint64_t pixels;
            std::memcpy(&pixels, at, 8);
            bool take = written[g] != 0;
            if (pixels == 0) {
                // The background (the colour-shift mode does not turn its
                // entry): most of a frame is that.
                take = take || turned[0];
            } else {
                for (int i = 0; !take && i < FRAME_GROUP; ++i) take = turned[at[i]];
            }
            if (take) groups[count++] = static_cast<uint16_t>(g);
        }
    }
    std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);

    constexpr int GROUPS_A_ROW = FRAME_WIDTH / FRAME_GROUP;
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const SDL_Rect& picture = display.picture;
    for (int i = 0; i < count; ++i) {
        const int g = groups[i];
        const int sy = g / GROUPS_A_ROW, x = g % GROUPS_A_ROW * FRAME_GROUP;
        tiles[sy / TILE][x / TILE] = true;
        const int y0 = display.firstRow[sy], y1 = display.firstRow[sy + 1];
        const int x0 = display.firstColumn[x], x1 = display.firstColumn[x + FRAME_GROUP];
        if (y0 == y1 || x0 == x1) continue;
        const uint8_t* from = framePixels + sy * FRAME_WIDTH;
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) +
                       static_cast<ptrdiff_t>(picture.y + y0) * surface->pitch +
                       static_cast<ptrdiff_t>(picture.x + x0) * bytesPerPixel;
        uint8_t* to = row;
        if (bytesPerPixel == 4) {
            for (int dx = x0; dx < x1; ++dx, to += 4) {
                const uint32_t colour = display.colours[from[display.sourceColumn[static_cast<size_t>(dx)]]];
                std::memcpy(to, &colour, 4);
            }
        } else {
            for (int dx = x0; dx < x1; ++dx, to += bytesPerPixel) {
                storePixel(to, bytesPerPixel, display.colours[from[display.sourceColumn[static_cast<size_t>(dx)]]]);
            }
        }
        // A taller picture: the same pixels on the next rows of the output.
        const size_t bytes = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bytesPerPixel);
        for (int dy = y0 + 1; dy < y1; ++dy)
            std::memcpy(row + static_cast<ptrdiff_t>(dy - y0) * surface->pitch, row, bytes);
    }
}

// The changed tiles as rectangles of the output. Returns how many were
// written to `out`.
int changedRects(const bool tiles[TILE_ROWS][TILE_COLUMNS], SDL_Rect* out) {
    TileRun runs[MAX_TILE_RUNS];
    const int count = mergeChangedTiles(tiles, runs);
    int rects = 0;
    const SDL_Rect& picture = display.picture;
    for (int i = 0; i < count; ++i) {
        const int x0 = display.firstColumn[runs[i].column * TILE], x1 = display.firstColumn[runs[i].endColumn * TILE];
        const int y0 = display.firstRow[runs[i].row * TILE], y1 = display.firstRow[runs[i].endRow * TILE];
        if (x0 == x1 || y0 == y1) continue;
        out[rects++] = SDL_Rect{picture.x + x0, picture.y + y0, x1 - x0, y1 - y0};
    }
    return rects;
}

// Whether a converted pixel of the frame shows inside `area` (output coordinates, inside the picture).
bool changedUnder(const bool tiles[TILE_ROWS][TILE_COLUMNS], const SDL_Rect& area) {
    const SDL_Rect& picture = display.picture;
    const int c0 = display.sourceColumn[static_cast<size_t>(area.x - picture.x)] / TILE;
    const int c1 = display.sourceColumn[static_cast<size_t>(area.x + area.w - 1 - picture.x)] / TILE;
    const int r0 = display.sourceRow[static_cast<size_t>(area.y - picture.y)] / TILE;
    const int r1 = display.sourceRow[static_cast<size_t>(area.y + area.h - 1 - picture.y)] / TILE;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            if (tiles[r][c]) return true;
        }
    }
    return false;
}

// A box's layer over the picture in the surface, at `opacity`, in `drawn`
// (the part of `at` inside the picture).
void compositeBox(SDL_Surface* surface, const OverlayBox& box, const SDL_Rect& at, uint8_t opacity,
                  const SDL_Rect& drawn) {
    uint8_t* area = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(drawn.y) * surface->pitch +
                    static_cast<ptrdiff_t>(drawn.x) * surface->format->BytesPerPixel;
    const SDL_PixelFormat& format = *surface->format;
    if (format.BytesPerPixel == 4 && format.Rmask == 0x00FF0000u && format.Gmask == 0x0000FF00u &&
        format.Bmask == 0x000000FFu) {
        // The window systems' usual layout: blended where it is, the fourth
        // byte kept as it was.
        for (int y = 0; y < drawn.h; ++y) {
            const uint32_t* layer = box.layer.data() +
                                    static_cast<size_t>(y + drawn.y - at.y) * static_cast<size_t>(box.width) +
                                    (drawn.x - at.x);
            uint8_t* row = area + static_cast<ptrdiff_t>(y) * surface->pitch;
            for (int x = 0; x < drawn.w; ++x, row += 4) {
                uint32_t pixel;
                std::memcpy(&pixel, row, 4);
                pixel = (blendOverOpaque(pixel, layer[x], opacity) & 0x00FFFFFFu) | (pixel & 0xFF000000u);
                std::memcpy(row, &pixel, 4);
            }
        }
        return;
    }
    const size_t pixels = static_cast<size_t>(drawn.w) * static_cast<size_t>(drawn.h);
    if (overlay.scratch.size() < pixels) overlay.scratch.resize(pixels);
    uint32_t* scratch = overlay.scratch.data();
    if (SDL_ConvertPixels(drawn.w, drawn.h, surface->format->format, area, surface->pitch, SDL_PIXELFORMAT_ARGB8888,
                          scratch, drawn.w * 4) != 0) {
        return;
    }
    for (int y = 0; y < drawn.h; ++y) {
        const uint32_t* layer = box.layer.data() +
                                static_cast<size_t>(y + drawn.y - at.y) * static_cast<size_t>(box.width) +
                                (drawn.x - at.x);
        uint32_t* row = scratch + static_cast<size_t>(y) * static_cast<size_t>(drawn.w);
        for (int x = 0; x < drawn.w; ++x) row[x] = blendOver(row[x] | 0xFF000000u, layer[x], opacity);
    }
    SDL_ConvertPixels(drawn.w, drawn.h, SDL_PIXELFORMAT_ARGB8888, scratch, drawn.w * 4, surface->format->format, area,
                      surface->pitch);
}

void presentToSurface(const ProgramView* view) {
    SDL_Surface* surface = SDL_GetWindowSurface(display.window);
    if (surface == nullptr) return;
    if (surface != display.surface || surface->w != display.surfaceWidth || surface->h != display.surfaceHeight ||
        surface->format->format != display.surfaceFormat) {
        display.surface = surface;
        display.surfaceWidth = surface->w;
        display.surfaceHeight = surface->h;
        display.surfaceFormat = surface->format->format;
        display.repaintAll = true;
    }
    const PixelRect fitted = fitPicture(surface->w, surface->h, FRAME_WIDTH, FRAME_HEIGHT);
    if (fitted.width <= 0 || fitted.height <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    int updates = 0;
    const bool whole = display.repaintAll;
    bool paletteTurned = false;
    bool tiles[TILE_ROWS][TILE_COLUMNS] = {};
    if (whole) {
        // A new size or a picture lost: everything, the black bars too.
        display.coloursValid = false;
        rebuildColours(surface->format);
        mapPicture(SDL_Rect{fitted.x, fitted.y, fitted.width, fitted.height});
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        convertArea(surface, display.picture);
        std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
        overlay.drawnBoxCount = 0;
    } else {
        paletteTurned = display.coloursAtDacChange != dacChanges;
        if (paletteTurned) rebuildColours(surface->format);
        convertChanged(surface, paletteTurned, tiles);
        updates += changedRects(tiles, display.updates);
    }
    DrawnBox now[MAX_BOXES];
    int boxes = 0;
    if (view != nullptr) {
        OverlayBox* placed[MAX_BOXES];
        SDL_Rect at[MAX_BOXES];
        uint8_t opacity[MAX_BOXES];
        const int count = placeBoxes(display.picture, *view, placed, at, opacity);
        for (int i = 0; i < count; ++i) {
            SDL_Rect drawn;
            if (!intersect(at[i], display.picture, drawn)) continue;
            now[boxes++] = DrawnBox{placed[i], at[i], drawn, opacity[i], placed[i]->version};
        }
    }
    // The boxes as they were, over a picture that did not change under
    // them, stay as they are in the surface. Otherwise the picture comes
    // back where they were and they are drawn again.
    bool same = !whole && !paletteTurned && boxes == overlay.drawnBoxCount;
    for (int i = 0; same && i < boxes; ++i) {
        const DrawnBox& a = now[i];
        const DrawnBox& b = overlay.drawnBoxes[i];
        same = a.box == b.box && a.opacity == b.opacity && a.version == b.version && SDL_RectEquals(&a.at, &b.at) &&
               !changedUnder(tiles, a.drawn);
    }
    if (!same) {
        for (int i = 0; !whole && i < overlay.drawnBoxCount; ++i) {
            convertArea(surface, overlay.drawnBoxes[i].drawn);
            display.updates[updates++] = overlay.drawnBoxes[i].drawn;
        }
        for (int i = 0; i < boxes; ++i) {
            compositeBox(surface, *now[i].box, now[i].at, now[i].opacity, now[i].drawn);
            display.updates[updates++] = now[i].drawn;
        }
        std::memcpy(overlay.drawnBoxes, now, sizeof now);
        overlay.drawnBoxCount = boxes;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    int shown = 0;
    if (whole) {
        shown = SDL_UpdateWindowSurface(display.window);
    } else if (updates != 0) {
        shown = SDL_UpdateWindowSurfaceRects(display.window, display.updates, updates);
    }
    // A surface that went away under us (a resize in between): all of it next time.
    display.repaintAll = shown != 0;
}

// The accelerated path: the frame's texture, scaled by the renderer.
void presentThroughTexture(const ProgramView* view) {
    if (!display.coloursValid || display.coloursAtDacChange != dacChanges) {
        rebuildColours(nullptr);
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
    // The renderer starts each frame afresh: black, then the picture with its
    // 4:3 kept, centred, and the display's text over it.
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(display.renderer, &width, &height);
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    const PixelRect fitted = fitPicture(width, height, FRAME_WIDTH, FRAME_HEIGHT);
    const SDL_Rect picture = {fitted.x, fitted.y, fitted.width, fitted.height};
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &picture);
    if (view != nullptr) drawOverlayTextures(picture, *view);
    SDL_RenderPresent(display.renderer);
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
    display.renderer = acceleratedRenderer(display.window);
    if (display.renderer != nullptr) {
        display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            FRAME_WIDTH, FRAME_HEIGHT);
        if (display.texture == nullptr) return fail(reason, reasonSize, "cannot create the screen texture");
        display.texturePersists = texturePersists(display.texture);
        display.textureCurrent = false;
    } else if (SDL_GetWindowSurface(display.window) == nullptr) {
        return fail(reason, reasonSize, "cannot draw into the window");
    }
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
    display.repaintAll = true;
    return true;
}

void closeLiveDisplay() { destroyAll(); }

bool liveDisplayOpen() { return display.open; }

bool liveWindowLost() { return windowLost; }

const char* livePresentPath() { return presentPath; }

void presentLiveFrame() {
    if (!display.open) return;
    ProgramView view = {};
    const bool viewed = overlay.program != nullptr;
    if (viewed) {
        view = overlay.program();
        updateTitle(view);
    }
    const ProgramView* shown = viewed && overlay.enabled ? &view : nullptr;
    if (display.renderer != nullptr) {
        presentThroughTexture(shown);
    } else {
        presentToSurface(shown);
    }
}

void repaintLiveWindow() { display.repaintAll = true; }

void toggleLiveFullscreen() {
    if (!display.open) return;
    setFullscreen(!fullscreenNow());
}
