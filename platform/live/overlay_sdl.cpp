// The display's text boxes (SDL2): composed from the program's state, each
// drawn into its layer (and texture) only when its text or scale changed.
#include "platform/live/overlay_sdl.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/audio/input_level.h"
#include "platform/machine/machine.h"

namespace {

// Turns the program's state and the input level into text boxes ready to be put over the picture.
// placeBoxes has composeOsd fill the shared frame, passes each visible group of lines through
// prepareBox, and works out where the box goes. Layers and textures stay in the one static overlay
// between presents, so an unchanged box costs only a text comparison. The placed entries point
// into that state, so they are to be used before the next placeBoxes or destroyOverlay.
struct Overlay {
    OverlayBox boxes[MAX_BOXES];
    OsdFrame frame;
};

Overlay overlay;

// The box's layer (and with a renderer its texture) holds its text as it is
// now, at `scale`.
bool prepareBox(OverlayBox& box, const OsdLines& lines, int scale, SDL_Renderer* renderer) {
    char text[sizeof box.drawn];
    size_t used = 0;
    for (int i = 0; i < lines.count; ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s\n", lines.lines[i]);
        // snprintf returns the length it wanted, not what fitted, so a cut line pins `used` to the
        // last byte, where the terminator goes.
        if (n > 0) used = used + static_cast<size_t>(n) < sizeof text ? used + static_cast<size_t>(n) : sizeof text - 1;
    }
    text[used] = '\0';
    // An empty layer means the box was never drawn or was reset, so even matching text must not
    // skip the drawing.
    if (box.scale == scale && !box.layer.empty() && std::strcmp(text, box.drawn) == 0) return true;
    textBoxSize(lines.lines, lines.count, scale, box.width, box.height);
    box.layer.assign(static_cast<size_t>(box.width) * static_cast<size_t>(box.height), 0);
    Canvas canvas = {box.layer.data(), box.width, box.height, box.width};
    drawTextBox(canvas, TextBox{lines.lines, lines.count, 0, 0, 255}, scale);
    box.scale = scale;
    ++box.version;
    std::memcpy(box.drawn, text, used + 1);
    if (renderer == nullptr) return true;
    // The texture only grows: after 200x40, a box of 120x60 makes it 200x60, and the box fills its
    // top left corner.
    if (box.texture == nullptr || box.width > box.textureWidth || box.height > box.textureHeight) {
        if (box.texture != nullptr) SDL_DestroyTexture(box.texture);
        box.textureWidth = box.width > box.textureWidth ? box.width : box.textureWidth;
        box.textureHeight = box.height > box.textureHeight ? box.height : box.textureHeight;
        box.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        box.textureWidth, box.textureHeight);
        if (box.texture == nullptr) return false;
        SDL_SetTextureBlendMode(box.texture, SDL_BLENDMODE_BLEND);
    }
    const SDL_Rect area = {0, 0, box.width, box.height};
    return SDL_UpdateTexture(box.texture, &area, box.layer.data(), box.width * 4) == 0;
}

} // namespace

int placeBoxes(const PixelRect& picture, const ProgramView& view, SDL_Renderer* renderer, PlacedBox placed[MAX_BOXES]) {
    const Ticks ticksPerMs = clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1;
    const Ticks now = machine->now();
    // Ticks are unsigned, so the subtraction is made only when now is the later.
    const Ticks silentFor = inputSeen() && now > silentSince() ? now - silentSince() : 0;
    const LevelView level = {currentGain(), gainIsAutomatic(), inputSeen(), silentFor / ticksPerMs};
    composeOsd(now / ticksPerMs, view, level, overlay.frame);
    if (!overlay.frame.any()) return 0;
    const int scale = textScale(picture.width, picture.height);
    const int margin = 4 * scale;
    // The order matters: index 1 goes to the bottom left and index 2 to the centre, while index 0
    // keeps the top left.
    const OsdLines* kinds[MAX_BOXES] = {&overlay.frame.status, &overlay.frame.notice, &overlay.frame.help};
    int count = 0;
    for (int k = 0; k < MAX_BOXES; ++k) {
        const OsdLines& lines = *kinds[k];
        OverlayBox& box = overlay.boxes[k];
        if (lines.count == 0 || lines.opacity == 0 || !prepareBox(box, lines, scale, renderer)) continue;
        PixelRect to = {picture.x + margin, picture.y + margin, box.width, box.height};
        if (k == 1) to.y = picture.y + picture.height - box.height - margin;
        if (k == 2) {
            to.x = picture.x + (picture.width - box.width) / 2;
            to.y = picture.y + (picture.height - box.height) / 2;
        }
        placed[count++] = PlacedBox{&box, to, lines.opacity};
    }
    return count;
}

// SDL frees a renderer's textures along with it, so this has to run while the renderer still
// exists.
void destroyOverlay() {
    for (OverlayBox& box : overlay.boxes) {
        if (box.texture != nullptr) SDL_DestroyTexture(box.texture);
    }
    overlay = Overlay{};
}
