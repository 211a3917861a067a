// The window's own shared image on X11 (x11_present_sdl.cpp): the changed
// rectangles go to the X server through MIT-SHM with a completion event
// rather than SDL's XSync, so the program never waits on the server, and
// never writes into the image while the server may still be reading it.
#pragma once

struct SDL_Window;  // SDL's, declared here so that this header needs none of SDL's
struct SDL_Surface; // SDL's
struct SDL_Rect;    // SDL's

// Takes over the window's frames where SDL's X11 driver runs it, on an X
// server of this machine that attaches a segment of ours. False, with
// nothing left behind, where any of that is not so (no MIT-SHM, a remote
// display, the server refused the segment): SDL's window surface is then
// the way.
bool startX11Present(SDL_Window* window);

// Gives the image back (the server detaches first). Nothing is asked of
// the server after its connection was lost.
void stopX11Present();

// Whether frames go through the image of our own.
bool x11PresentOn();

// The image as a surface of the window's size, made anew after the window's
// size changed. Null while the server has not yet taken the rectangles sent
// last (the frame waits for the next present, with what changed kept), or
// when no image of the new size could be made: the present is then turned
// off and SDL's window surface takes over.
SDL_Surface* x11PresentSurface(SDL_Window* window);

// Sends `count` rectangles of the surface to the window, the server told to
// say when it has read them. Returns 0; -1 when the present is off.
int x11PresentRects(const SDL_Rect* rects, int count);

// The whole surface to the window.
int x11PresentWhole();
