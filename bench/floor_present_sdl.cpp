// The least a window of our screen can cost: a 640 x 480 frame of palette
// indices through a 256-entry table into an ARGB8888 streaming texture,
// presented 60 times a second by SDL's software renderer straight to the
// window system. Nothing else: no sound, no drawing, no keys but closing.
//
//   floor_present_sdl [SECONDS]   (default 10; prints the frames presented)
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int ENTRIES = 256;
constexpr uint64_t FRAME_RATE_HZ = 60;

// A figure of sorts: rings of indices, so the table lookups touch every entry.
std::vector<uint8_t> makeIndices() {
    std::vector<uint8_t> indices(static_cast<size_t>(WIDTH) * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const int dx = x - WIDTH / 2;
            const int dy = y - HEIGHT / 2;
            indices[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)] =
                static_cast<uint8_t>((dx * dx + dy * dy) / 97);
        }
    }
    return indices;
}

// A palette that moves every frame, as the colour-shift mode's does.
void fillColours(uint32_t* colours, int frame) {
    for (int i = 0; i < ENTRIES; ++i) {
        const uint32_t v = static_cast<uint32_t>((i + frame) & 0xFF);
        colours[i] = 0xFF000000u | (v << 16) | ((255u - v) << 8) | ((v * 3u) & 0xFFu);
    }
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "floor_present_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("floor_present_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, WIDTH, HEIGHT)
                 : nullptr;
    if (texture == nullptr) {
        std::fprintf(stderr, "floor_present_sdl: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, WIDTH, HEIGHT);

    const std::vector<uint8_t> indices = makeIndices();
    uint32_t colours[ENTRIES];
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t start = SDL_GetPerformanceCounter();
    const uint64_t frames = static_cast<uint64_t>(seconds * FRAME_RATE_HZ);
    bool quit = false;
    uint64_t frame = 0;
    for (; frame < frames && !quit; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
        }
        fillColours(colours, static_cast<int>(frame));
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
            const uint8_t* from = indices.data();
            for (int y = 0; y < HEIGHT; ++y) {
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
                for (int x = 0; x < WIDTH; ++x) row[x] = colours[from[x]];
                from += WIDTH;
            }
            SDL_UnlockTexture(texture);
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        // Sleep to the next frame's start on our own clock.
        const uint64_t due = start + (frame + 1) * frequency / FRAME_RATE_HZ;
        const uint64_t now = SDL_GetPerformanceCounter();
        if (due > now) SDL_Delay(static_cast<Uint32>((due - now) * 1000 / frequency));
    }
    std::printf("%llu\n", static_cast<unsigned long long>(frame));
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
