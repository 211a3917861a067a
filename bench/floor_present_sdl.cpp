// The least a window of our screen can cost: a 640 x 480 frame of palette
// indices in which a figure moves, presented 60 times a second in the cheapest
// way SDL offers without a GPU. Only the pixels of the 32 x 32 tiles that
// changed are converted, straight into the window surface, and the changed
// tiles of each row of tiles go to the window system as one rectangle per run
// (SDL_UpdateWindowSurfaceRects). No renderer, no texture, no clearing; no
// sound, no keys but closing.
//
// With "plain", the same figure as a program written with SDL's defaults
// would show it: the renderer SDL picks, a streaming texture, the whole
// frame converted and uploaded every frame, cleared, copied and presented.
//
//   floor_present_sdl [SECONDS] [POINTS] [plain]
//     SECONDS: how long to run (default 10); POINTS: new points a frame, each
//     drawn four times, mirrored, and erased again 12 frames later (default 800).
//   Prints the frames presented.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int TILE = 32;
constexpr int TILE_COLUMNS = WIDTH / TILE;
constexpr int TILE_ROWS = HEIGHT / TILE;
constexpr int ENTRIES = 256;
constexpr int TRAIL_FRAMES = 12;
constexpr uint64_t FRAME_RATE_HZ = 60;

struct Frame {
    std::vector<uint8_t> indices = std::vector<uint8_t>(static_cast<size_t>(WIDTH) * HEIGHT, 0);
    bool dirty[TILE_ROWS][TILE_COLUMNS] = {};

    void plot(int x, int y, uint8_t index) {
        uint8_t& at = indices[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)];
        if (at == index) return;
        at = index;
        dirty[y / TILE][x / TILE] = true;
    }

    // The point and its three mirror images about the centre.
    void plotMirrored(int dx, int dy, uint8_t index) {
        plot(WIDTH / 2 + dx, HEIGHT / 2 + dy, index);
        plot(WIDTH / 2 - 1 - dx, HEIGHT / 2 + dy, index);
        plot(WIDTH / 2 + dx, HEIGHT / 2 - 1 - dy, index);
        plot(WIDTH / 2 - 1 - dx, HEIGHT / 2 - 1 - dy, index);
    }

    void markAll() {
        for (auto& row : dirty) {
            for (bool& tile : row) tile = true;
        }
    }
};

// A walk that wanders over the quarter of the frame, as a sound's points do.
struct Walk {
    uint32_t state = 12345;
    int x = 40;
    int y = 40;

    void step() {
        state = state * 1103515245u + 12345u;
        x += static_cast<int>((state >> 16) % 7u) - 3;
        y += static_cast<int>((state >> 24) % 7u) - 3;
        x = x < 0 ? 0 : (x >= WIDTH / 2 ? WIDTH / 2 - 1 : x);
        y = y < 0 ? 0 : (y >= HEIGHT / 2 ? HEIGHT / 2 - 1 : y);
    }
};

void convertTile(const Frame& frame, const uint32_t* colours, SDL_Surface* surface, int tileRow, int tileColumn) {
    const int x0 = tileColumn * TILE;
    const int y0 = tileRow * TILE;
    for (int y = y0; y < y0 + TILE; ++y) {
        const uint8_t* from = frame.indices.data() + static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x0);
        uint32_t* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                   static_cast<ptrdiff_t>(y) * surface->pitch) +
                       x0;
        for (int x = 0; x < TILE; ++x) to[x] = colours[from[x]];
    }
}

// Converts the changed tiles into the surface and presents them as one
// rectangle per run of changed tiles in a row of tiles; clears the marks.
int presentChanged(Frame& frame, const uint32_t* colours, SDL_Window* window, SDL_Surface* surface) {
    static SDL_Rect rects[TILE_ROWS * TILE_COLUMNS];
    int count = 0;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    for (int row = 0; row < TILE_ROWS; ++row) {
        for (int column = 0; column < TILE_COLUMNS;) {
            if (!frame.dirty[row][column]) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < TILE_COLUMNS && frame.dirty[row][column]) {
                convertTile(frame, colours, surface, row, column);
                frame.dirty[row][column] = false;
                ++column;
            }
            rects[count++] = SDL_Rect{first * TILE, row * TILE, (column - first) * TILE, TILE};
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (count > 0) SDL_UpdateWindowSurfaceRects(window, rects, count);
    return count;
}

// SDL's defaults: the whole frame into the texture, then the renderer's
// clear, copy and present.
void presentPlain(const Frame& frame, const uint32_t* colours, SDL_Renderer* renderer, SDL_Texture* texture) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < HEIGHT; ++y) {
            const uint8_t* from = frame.indices.data() + static_cast<size_t>(y) * WIDTH;
            uint32_t* to =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
            for (int x = 0; x < WIDTH; ++x) to[x] = colours[from[x]];
        }
        SDL_UnlockTexture(texture);
    }
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

// ARGB8888 colours of the standing palette.
void plainColours(uint32_t* colours) {
    for (int i = 0; i < ENTRIES; ++i) {
        const auto v = static_cast<uint32_t>(i);
        colours[i] = 0xFF000000u | v << 16 | (255u - v) << 8 | ((v * 3u) & 0xFFu);
    }
    colours[0] = 0xFF000000u;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int points = argc > 2 ? std::atoi(argv[2]) : 800;
    const bool plain = argc > 3 && std::strcmp(argv[3], "plain") == 0;
    if (points < 1 || points > 100000 || (argc > 3 && !plain)) {
        std::fprintf(stderr, "floor_present_sdl: POINTS must be 1 to 100000, and the third word \"plain\"\n");
        return 2;
    }
    if (!plain) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "floor_present_sdl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("floor_present_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT, 0);
    SDL_Renderer* renderer = plain && window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, WIDTH, HEIGHT)
                 : nullptr;
    if (plain && texture == nullptr) {
        std::fprintf(stderr, "floor_present_sdl: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_Surface* surface = window && !plain ? SDL_GetWindowSurface(window) : nullptr;
    if (!plain &&
        (surface == nullptr || surface->format->BytesPerPixel != 4 || surface->w < WIDTH || surface->h < HEIGHT)) {
        std::fprintf(stderr, "floor_present_sdl: %s\n",
                     surface == nullptr ? SDL_GetError() : "the window surface is not 32-bit 640 x 480");
        SDL_Quit();
        return 1;
    }

    // A standing palette, mapped once into the surface's pixel format.
    uint32_t colours[ENTRIES];
    if (plain) {
        plainColours(colours);
    } else {
        for (int i = 0; i < ENTRIES; ++i) {
            const auto v = static_cast<Uint8>(i);
            colours[i] = SDL_MapRGB(surface->format, v, static_cast<Uint8>(255 - v), static_cast<Uint8>(v * 3));
        }
        colours[0] = SDL_MapRGB(surface->format, 0, 0, 0);
    }

    Frame frame;
    frame.markAll();
    Walk walk;
    // Each frame's points, kept until they are erased TRAIL_FRAMES later.
    std::vector<int> trail(static_cast<size_t>(TRAIL_FRAMES) * static_cast<size_t>(points) * 2, 0);

    const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t start = SDL_GetPerformanceCounter();
    const auto frames = static_cast<uint64_t>(seconds * FRAME_RATE_HZ);
    bool quit = false;
    uint64_t frame_number = 0;
    for (; frame_number < frames && !quit; ++frame_number) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) frame.markAll();
        }
        int* slot = trail.data() + static_cast<size_t>(frame_number % TRAIL_FRAMES) * static_cast<size_t>(points) * 2;
        const auto colour = static_cast<uint8_t>(1 + frame_number % 255);
        for (int p = 0; p < points; ++p) {
            if (frame_number >= TRAIL_FRAMES) frame.plotMirrored(slot[2 * p], slot[2 * p + 1], 0);
            walk.step();
            slot[2 * p] = walk.x;
            slot[2 * p + 1] = walk.y;
            frame.plotMirrored(walk.x, walk.y, colour);
        }
        if (plain) {
            presentPlain(frame, colours, renderer, texture);
        } else {
            presentChanged(frame, colours, window, surface);
        }
        // Sleep to the next frame's start on our own clock.
        const uint64_t due = start + (frame_number + 1) * frequency / FRAME_RATE_HZ;
        const uint64_t now = SDL_GetPerformanceCounter();
        if (due > now) SDL_Delay(static_cast<Uint32>((due - now) * 1000 / frequency));
    }
    std::printf("%llu\n", static_cast<unsigned long long>(frame_number));
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
