// The accelerated present (SDL2): an ARGB8888 streaming texture, converted
// from the frame where it changed and scaled by the renderer.
#include "platform/live/texture_present_sdl.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/live/dac_colours_sdl.h"
#include "platform/live/overlay_sdl.h"

namespace {

struct TexturePresent {
    SDL_Texture* texture = nullptr;
    DacColours colours; // ARGB8888
    // The texture keeps its pixels between locks (checked when it is made):
    // then only the pixels that changed since the last present are converted.
    bool texturePersists = false;
    bool textureCurrent = false; // the texture shows shownPixels through `colours`
};

TexturePresent present;
uint8_t shownPixels[FRAME_PIXELS]; // the frame buffer as the texture last took it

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

// The frame into the locked texture: all of it, or where it changed.
void convertFrame(uint8_t* pixels, int pitch, bool delta) {
    const uint32_t* colours = present.colours.colours;
    const uint8_t* from = framePixels;
    uint8_t* seen = shownPixels;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * pitch);
        if (delta) {
            // Eight pixels at a time: most of a frame is as it was.
            for (int x = 0; x < FRAME_WIDTH; x += 8) {
                uint64_t now, before;
                std::memcpy(&now, from + x, 8);
                std::memcpy(&before, seen + x, 8);
                if (now == before) continue;
                for (int i = x; i < x + 8; ++i) row[i] = colours[from[i]];
            }
        } else {
            for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = colours[from[x]];
        }
        std::memcpy(seen, from, FRAME_WIDTH);
        from += FRAME_WIDTH;
        seen += FRAME_WIDTH;
    }
}

// The display's boxes over the picture, at the output's own pixels.
void drawOverlayTextures(SDL_Renderer* renderer, const PixelRect& picture, const ProgramView& view) {
    PlacedBox placed[MAX_BOXES];
    const int count = placeBoxes(picture, view, renderer, placed);
    for (int i = 0; i < count; ++i) {
        const OverlayBox& box = *placed[i].box;
        const SDL_Rect from = {0, 0, box.width, box.height};
        const SDL_Rect to = {placed[i].at.x, placed[i].at.y, placed[i].at.width, placed[i].at.height};
        SDL_SetTextureAlphaMod(box.texture, placed[i].opacity);
        SDL_RenderCopy(renderer, box.texture, &from, &to);
    }
}

} // namespace

bool startTexturePresent(SDL_Renderer* renderer) {
    present = TexturePresent{};
    present.texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, FRAME_WIDTH, FRAME_HEIGHT);
    if (present.texture == nullptr) return false;
    present.texturePersists = texturePersists(present.texture);
    return true;
}

void stopTexturePresent() {
    if (present.texture != nullptr) SDL_DestroyTexture(present.texture);
    present = TexturePresent{};
}

void presentThroughTexture(SDL_Renderer* renderer, const ProgramView* view) {
    if (coloursStale(present.colours)) {
        rebuildColours(present.colours, nullptr);
        present.textureCurrent = false;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(present.texture, nullptr, &pixels, &pitch) != 0) return;
    convertFrame(static_cast<uint8_t*>(pixels), pitch, present.texturePersists && present.textureCurrent);
    SDL_UnlockTexture(present.texture);
    present.textureCurrent = true;
    // The renderer starts each frame afresh: black, then the picture with its
    // 4:3 kept, centred, and the display's text over it.
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const PixelRect fitted = fitPicture(width, height, FRAME_WIDTH, FRAME_HEIGHT);
    const SDL_Rect picture = {fitted.x, fitted.y, fitted.width, fitted.height};
    SDL_RenderCopy(renderer, present.texture, nullptr, &picture);
    if (view != nullptr) drawOverlayTextures(renderer, fitted, *view);
    SDL_RenderPresent(renderer);
}
