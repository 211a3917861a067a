// The window's own shared image on X11 (SDL2 for the window, Xlib and its
// MIT-SHM extension looked up in the libraries SDL loaded).
//
// SDL's X11 framebuffer sends each rectangle with XShmPutImage and then waits
// in XSync for the server to have read them: a round trip a frame, the
// program asleep until the server answers. Here the last rectangle of a
// frame asks for the server's completion event instead, and the requests are
// only flushed. Before the image is written again, the present looks whether
// the server got that far (the serial it last answered for); while it has
// not, the frame is left for the next present, what changed in it kept, so
// nothing is written into what the server may still be reading.
//
// SDL keeps the window, its events and keys; it never makes a framebuffer of
// its own for the window while this one is in use.
#include "platform/live/x11_present_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/live/x11_sdl.h"

namespace {

// After this many presents in a row with the server still at its last
// frame, the present asks it outright (a round trip) rather than trust that
// the event will come.
constexpr int PRESENTS_BEFORE_ASKING = 30;
// The extension's minor opcode of its attach request (its protocol header
// needs the server's types).
constexpr int SHM_ATTACH_REQUEST = 1;

// Xlib's functions, taken from the libraries SDL loaded (none where it
// runs without X11).
struct XFunctions {
    decltype(&XShmQueryExtension) queryShm;
    decltype(&XShmCreateImage) createImage;
    decltype(&XShmAttach) attach;
    decltype(&XShmDetach) detach;
    decltype(&XShmPutImage) putImage;
    decltype(&XQueryExtension) queryExtension;
    decltype(&XGetWindowAttributes) getAttributes;
    decltype(&XCreateGC) createGc;
    decltype(&XFreeGC) freeGc;
    decltype(&XSync) sync;
    decltype(&XFlush) flush;
    decltype(&XSetErrorHandler) setErrorHandler;
    decltype(&XNextRequest) nextRequest;
    decltype(&XLastKnownRequestProcessed) lastProcessed;
    decltype(&XEventsQueued) eventsQueued;
    decltype(&XDisplayString) displayString;
};

template <typename F>
bool look(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    return function != nullptr;
}

bool lookUp(XFunctions& x) {
    return look(x.queryShm, "XShmQueryExtension") && look(x.createImage, "XShmCreateImage") &&
           look(x.attach, "XShmAttach") && look(x.detach, "XShmDetach") && look(x.putImage, "XShmPutImage") &&
           look(x.queryExtension, "XQueryExtension") && look(x.getAttributes, "XGetWindowAttributes") &&
           look(x.createGc, "XCreateGC") && look(x.freeGc, "XFreeGC") && look(x.sync, "XSync") &&
           look(x.flush, "XFlush") && look(x.setErrorHandler, "XSetErrorHandler") &&
           look(x.nextRequest, "XNextRequest") && look(x.lastProcessed, "XLastKnownRequestProcessed") &&
           look(x.eventsQueued, "XEventsQueued") && look(x.displayString, "XDisplayString");
}

struct X11Present {
    bool on = false;
    XFunctions x = {};
    ::Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int shmOpcode = 0; // the extension's major opcode, to know its errors
    GC gc = nullptr;
    XShmSegmentInfo segment = {};
    XImage* image = nullptr;
    SDL_Surface* surface = nullptr;
    bool sent = false;        // rectangles went out that the server may not have read yet
    unsigned long sentAt = 0; // the serial of the last of them
    int presentsWaited = 0;
};

X11Present present;

// A segment the server cannot attach (another machine's server, one in
// another IPC namespace, a segment it may not read) comes back as an error
// of the attach request: that one is ours to take; any other goes on to
// the handler before.
bool attachRefused = false;
XErrorHandler handlerBefore = nullptr;

int onAttachError(::Display* display, XErrorEvent* event) {
    if (event->request_code == present.shmOpcode && event->minor_code == SHM_ATTACH_REQUEST) {
        attachRefused = true;
        return 0;
    }
    return handlerBefore != nullptr ? handlerBefore(display, event) : 0;
}

// A server on this machine: one reached through a local socket (":0",
// "unix:0", a socket's path). Over TCP the segment would be this machine's
// memory and not the server's.
bool localDisplay(const char* name) {
    return name != nullptr && (name[0] == ':' || name[0] == '/' || std::strncmp(name, "unix:", 5) == 0);
}

void dropImage() {
    if (present.surface != nullptr) SDL_FreeSurface(present.surface);
    present.surface = nullptr;
    if (present.image == nullptr) return;
    if (!x11ConnectionLost()) {
        // The server lets go of the segment before it goes from here.
        present.x.detach(present.display, &present.segment);
        present.x.sync(present.display, False);
    }
    shmdt(present.segment.shmaddr);
    present.image->data = nullptr; // the segment's, not Xlib's to free
    XDestroyImage(present.image);
    present.image = nullptr;
    present.segment = XShmSegmentInfo{};
    present.sent = false;
}

// The image of the window's visual at `width` x `height`, in a segment the
// server has attached, and a surface over its pixels. False, with nothing
// left, when any of that fails.
bool makeImage(int width, int height) {
    XFunctions& x = present.x;
    XShmSegmentInfo& segment = present.segment;
    XImage* image =
        x.createImage(present.display, present.visual, static_cast<unsigned int>(present.depth), ZPixmap, nullptr,
                      &segment, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    if (image == nullptr) return false;
    const int hostOrder = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
    const Uint32 format =
        SDL_MasksToPixelFormatEnum(image->bits_per_pixel, static_cast<Uint32>(image->red_mask),
                                   static_cast<Uint32>(image->green_mask), static_cast<Uint32>(image->blue_mask), 0);
    if (image->byte_order != hostOrder || format == SDL_PIXELFORMAT_UNKNOWN) {
        XDestroyImage(image);
        return false;
    }
    // Only our own user's: the server checks the client's credentials.
    segment.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height), IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return false;
    }
    image->data = segment.shmaddr;
    segment.readOnly = True;
    attachRefused = false;
    handlerBefore = x.setErrorHandler(onAttachError);
    x.attach(present.display, &segment);
    x.sync(present.display, False);
    x.setErrorHandler(handlerBefore);
    // Gone from the system once both sides let go, whatever ends the process.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    present.image = image;
    if (attachRefused) {
        shmdt(segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        present.image = nullptr;
        return false;
    }
    present.surface = SDL_CreateRGBSurfaceWithFormatFrom(image->data, width, height, image->bits_per_pixel,
                                                         image->bytes_per_line, format);
    if (present.surface == nullptr) {
        dropImage();
        return false;
    }
    return true;
}

// Whether the server has read what was sent last. Reads what it has sent
// meanwhile, without waiting, and asks it outright once it has been a while.
bool serverDone() {
    if (!present.sent) return true;
    XFunctions& x = present.x;
    auto reached = [] { return static_cast<long>(present.x.lastProcessed(present.display) - present.sentAt) >= 0; };
    if (!reached()) x.eventsQueued(present.display, QueuedAfterReading);
    if (!reached() && ++present.presentsWaited >= PRESENTS_BEFORE_ASKING) x.sync(present.display, False);
    if (!reached()) return false;
    present.sent = false;
    present.presentsWaited = 0;
    return true;
}

} // namespace

bool startX11Present(SDL_Window* window) {
    stopX11Present();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    X11Present start;
    if (!lookUp(start.x)) return false;
    start.display = info.info.x11.display;
    start.window = info.info.x11.window;
    if (!localDisplay(start.x.displayString(start.display)) || !start.x.queryShm(start.display)) return false;
    int event = 0, error = 0;
    if (!start.x.queryExtension(start.display, "MIT-SHM", &start.shmOpcode, &event, &error)) return false;
    XWindowAttributes attributes;
    if (start.x.getAttributes(start.display, start.window, &attributes) == 0) return false;
    start.visual = attributes.visual;
    start.depth = attributes.depth;
    start.gc = start.x.createGc(start.display, start.window, 0, nullptr);
    if (start.gc == nullptr) return false;
    present = start;
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if (width < 1 || height < 1 || !makeImage(width, height)) {
        present.x.freeGc(present.display, present.gc);
        present = X11Present{};
        return false;
    }
    present.on = true;
    return true;
}

void stopX11Present() {
    if (present.display == nullptr) return;
    dropImage();
    if (present.gc != nullptr && !x11ConnectionLost()) present.x.freeGc(present.display, present.gc);
    present = X11Present{};
}

bool x11PresentOn() { return present.on; }

SDL_Surface* x11PresentSurface(SDL_Window* window) {
    if (!present.on || !serverDone()) return nullptr;
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if (width < 1 || height < 1) return nullptr;
    if (present.image == nullptr || width != present.image->width || height != present.image->height) {
        dropImage();
        if (!makeImage(width, height)) {
            stopX11Present();
            return nullptr;
        }
    }
    return present.surface;
}

int x11PresentRects(const SDL_Rect* rects, int count) {
    if (!present.on || present.image == nullptr) return -1;
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const SDL_Rect& r = rects[i];
        present.x.putImage(present.display, present.window, present.gc, present.image, r.x, r.y, r.x, r.y,
                           static_cast<unsigned int>(r.w), static_cast<unsigned int>(r.h), i == count - 1);
    }
    present.sentAt = present.x.nextRequest(present.display) - 1;
    present.sent = true;
    present.x.flush(present.display);
    return 0;
}

int x11PresentWhole() {
    if (!present.on || present.image == nullptr) return -1;
    const SDL_Rect all = {0, 0, present.image->width, present.image->height};
    return x11PresentRects(&all, 1);
}
