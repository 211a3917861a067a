// The window's X11 side (x11_sdl.cpp): what SDL does not tell about the X
// server, asked through the Xlib that SDL loaded. Each gives the answer for
// "not X11" where SDL runs on another window system.
#pragma once

struct SDL_Window; // SDL's, declared here so that this header needs none of SDL's

// An X server without DRI2 or DRI3 (Xvfb, a remote display): its OpenGL can
// only be a software one. False off X11.
bool x11WithoutDirectRendering(SDL_Window* window);

// No window manager runs on this X display: nobody acts on a request for
// full screen. False off X11, or where Xlib is not to be found.
bool x11WithoutWindowManager(SDL_Window* window);

// From now on an X error (the window destroyed by another program) is one
// line of ours and a stop request, not Xlib's request dump and exit.
void catchXErrors(SDL_Window* window);

// From now on the X server going away is one line of ours and a stop
// request, and the run goes on to its shut-down, instead of Xlib ending the
// process at once.
void catchXConnectionLoss(SDL_Window* window);

// The X display's root window, on a connection of its own (0 when there is
// no X display to ask).
unsigned long x11RootWindow();

// Asks the X server whether the window is still there: when it is not, the
// error comes to the handler catchXErrors put in place.
void x11CheckWindow(SDL_Window* window);

// The window is another program's: when it goes, nothing is said and the
// run ends as a normal one does (a screensaver's window is closed when the
// screen is unlocked).
void x11WindowIsForeign();
bool x11WindowForeign();

// Whether such an error came, or the connection was lost.
bool x11WindowLost();
// Whether the connection was lost: nothing more may be asked of SDL's video.
bool x11ConnectionLost();

// SDL_DestroyWindow, then the X errors it brought fetched while our handler
// is still in place.
void destroyWindowFetchingErrors(SDL_Window* window);
