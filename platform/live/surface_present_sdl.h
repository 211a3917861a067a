// The window-surface present (surface_present_sdl.cpp): no renderer; the
// changed pixels converted straight into the window's own surface and only
// the parts that changed sent to the window system.
#pragma once

struct SDL_Window; // SDL's, declared here so that this header needs none of SDL's
struct ProgramView;

// The frame (and with a view the display's boxes) to the window.
void presentToSurface(SDL_Window* window, const ProgramView* view);

// The whole surface, the bars included, at the next present.
void repaintSurface();

// Forgets the surface and everything drawn into it, for a new window.
void resetSurfacePresent();
