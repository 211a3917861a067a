// The accelerated present (texture_present_sdl.cpp): the frame's texture,
// scaled to the window by the renderer, the display's boxes over it.
#pragma once

struct SDL_Renderer; // SDL's, declared here so that this header needs none of SDL's
struct ProgramView;

// Makes the frame's texture. False, with SDL's error set, when it cannot.
bool startTexturePresent(SDL_Renderer* renderer);
// Destroys the texture and forgets what it showed.
void stopTexturePresent();

// The frame (and with a view the display's boxes) to the window.
void presentThroughTexture(SDL_Renderer* renderer, const ProgramView* view);
