// The display's text boxes over the picture (overlay_sdl.cpp): each drawn
// into a layer of its own when its text or scale changes, and placed over
// the picture at each present by whichever present path runs.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/osd/compositor.h"
#include "platform/osd/osd.h"

struct SDL_Renderer; // SDL's, declared here so that this header needs none of SDL's
struct SDL_Texture;

constexpr int MAX_BOXES = 3; // the status, the notice and the help card

// One box, drawn at full opacity; its fade is applied when the layer goes
// over the picture. The accelerated path keeps the layer in a texture too.
struct OverlayBox {
    std::vector<uint32_t> layer; // width x height, ARGB8888 with straight alpha
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    int width = 0, height = 0;
    int scale = 0;
    uint32_t version = 0; // counts the redraws of the layer
    char drawn[OSD_MAX_LINES * OSD_LINE_LENGTH] = "";
};

// A box to show now: where its whole layer goes (width x height of the box),
// and how opaque.
struct PlacedBox {
    OverlayBox* box;
    PixelRect at;
    uint8_t opacity;
};

// The boxes to show over `picture` now, each prepared (with a texture of
// `renderer` when there is one). Returns how many went into `placed`.
int placeBoxes(const PixelRect& picture, const ProgramView& view, SDL_Renderer* renderer, PlacedBox placed[MAX_BOXES]);

// Destroys the boxes' textures and forgets their layers.
void destroyOverlay();
