// The window's X11 side (SDL2 and Xlib's symbols looked up at run time): the
// server's direct rendering, its window manager, and its errors.
#include "platform/live/x11_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>

#include "platform/machine/stop.h"

namespace {

// The window's X connection, or none where SDL runs on another window system.
::Display* xDisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

// Another program may destroy the window (xdotool windowclose, a session's
// clean-up). Xlib's own handler would print its request dump and end the
// process on the spot, past the shut-down and its recording; instead one
// line of ours, and the run ends through the shut-down with status 1.
bool windowLost = false;
bool foreignWindow = false;

int onXError(::Display* x, XErrorEvent* event) {
    if (windowLost) return 0;
    windowLost = true;
    if (foreignWindow) {
        requestStop(0);
        return 0;
    }
    char text[160] = "an X error";
    using GetErrorText = int (*)(::Display*, int, char*, int);
    if (auto getText = reinterpret_cast<GetErrorText>(dlsym(RTLD_DEFAULT, "XGetErrorText"))) {
        getText(x, event->error_code, text, static_cast<int>(sizeof text));
    }
    std::fprintf(stderr, "kaleidoscope: the window can no longer be drawn (%s): another program closed it\n", text);
    requestStop(0);
    return 0;
}

// The X server may go away under us (killed, its session ended). Xlib's own
// handlers would print "X connection broken" and end the process on the
// spot, past the shut-down: a recording would be lost. Instead one line of
// ours, and the run ends through the shut-down with status 1, as when the
// window was destroyed. Xlib lets the process go on when the handler it
// calls after the IO error handler returns (libX11 1.7 and later); its calls
// on that connection then return at once, and none is made again.
bool connectionLost = false;

int onXConnectionLost(::Display*) {
    if (!connectionLost) {
        connectionLost = true;
        windowLost = true;
        std::fprintf(stderr, "kaleidoscope: the display went away (its X server closed the connection)\n");
        requestStop(0);
    }
    return 0;
}

void goOnAfterConnectionLost(::Display*, void*) {}

} // namespace

void destroyWindowFetchingErrors(SDL_Window* window) {
    // The errors its destruction may bring (a window another program
    // closed) are fetched now, while our handler is in place: SDL puts
    // Xlib's own back before it closes the connection.
    ::Display* x = xDisplayOf(window);
    SDL_DestroyWindow(window);
    using Sync = int (*)(::Display*, int);
    if (x != nullptr) {
        if (auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"))) sync(x, 0);
    }
}

// Making an OpenGL context only to find that out costs a tenth of a second
// and leaves a pool of rasteriser threads behind.
bool x11WithoutDirectRendering(SDL_Window* window) {
    ::Display* x = xDisplayOf(window);
    if (x == nullptr) return false;
    using QueryExtension = int (*)(::Display*, const char*, int*, int*, int*);
    auto query = reinterpret_cast<QueryExtension>(dlsym(RTLD_DEFAULT, "XQueryExtension"));
    if (query == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    return query(x, "DRI3", &opcode, &event, &error) == 0 && query(x, "DRI2", &opcode, &event, &error) == 0;
}

// A window manager keeps the _NET_SUPPORTING_WM_CHECK window on the root.
// Without one, the window stays as it is while SDL draws as if it filled the
// screen.
bool x11WithoutWindowManager(SDL_Window* window) {
    ::Display* x = xDisplayOf(window);
    if (x == nullptr) return false;
    using InternAtom = unsigned long (*)(::Display*, const char*, int);
    using DefaultRoot = unsigned long (*)(::Display*);
    using GetProperty = int (*)(::Display*, unsigned long, unsigned long, long, long, int, unsigned long,
                                unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
    auto defaultRoot = reinterpret_cast<DefaultRoot>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
    auto getProperty = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
    auto xFree = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "XFree"));
    if (internAtom == nullptr || defaultRoot == nullptr || getProperty == nullptr || xFree == nullptr) return false;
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

void catchXErrors(SDL_Window* window) {
    if (xDisplayOf(window) == nullptr) return;
    using Handler = int (*)(::Display*, XErrorEvent*);
    using SetErrorHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"))) set(onXError);
}

void catchXConnectionLoss(SDL_Window* window) {
    ::Display* x = xDisplayOf(window);
    if (x == nullptr) return;
    using ExitHandler = void (*)(::Display*, void*);
    using SetExitHandler = void (*)(::Display*, ExitHandler, void*);
    auto setExit = reinterpret_cast<SetExitHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorExitHandler"));
    // Without it Xlib ends the process whatever the handler does: its own
    // line then stays the one that says why.
    if (setExit == nullptr) return;
    setExit(x, goOnAfterConnectionLost, nullptr);
    using Handler = int (*)(::Display*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"))) set(onXConnectionLost);
}

bool x11ConnectionLost() { return connectionLost; }

bool x11WindowLost() { return windowLost; }

unsigned long x11RootWindow() {
    using Open = ::Display* (*)(const char*);
    using DefaultRoot = unsigned long (*)(::Display*);
    using Close = int (*)(::Display*);
    auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    auto defaultRoot = reinterpret_cast<DefaultRoot>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
    auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    if (open == nullptr || defaultRoot == nullptr || close == nullptr) return 0;
    ::Display* x = open(nullptr);
    if (x == nullptr) return 0;
    const unsigned long root = defaultRoot(x);
    close(x);
    return root;
}

void x11CheckWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (windowLost || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XWindowAttributes attributes;
    using GetAttributes = int (*)(::Display*, unsigned long, XWindowAttributes*);
    using Sync = int (*)(::Display*, int);
    auto get = reinterpret_cast<GetAttributes>(dlsym(RTLD_DEFAULT, "XGetWindowAttributes"));
    auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"));
    if (get == nullptr || sync == nullptr) return;
    get(info.info.x11.display, info.info.x11.window, &attributes);
    sync(info.info.x11.display, 0);
}

void x11WindowIsForeign() { foreignWindow = true; }
bool x11WindowForeign() { return foreignWindow; }
