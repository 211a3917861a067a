// The window-surface present (SDL2): the frame scaled nearest-neighbour into
// the window's surface (on X11 our own shared image, x11_present_sdl.h)
// where it was written or its colours turned, the display's boxes blended
// over it, and the changed tiles sent as a few rectangles (changed_tiles.h),
// each cut down to what changed in it.
#include "platform/live/surface_present_sdl.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/devices/frame_buffer.h"
#include "platform/live/changed_tiles.h"
#include "platform/live/dac_colours_sdl.h"
#include "platform/live/overlay_sdl.h"
#include "platform/live/x11_present_sdl.h"

namespace {

// Every tile on its own, and each box where it was and where it is.
constexpr int MAX_UPDATE_RECTS = TILE_COLUMNS * TILE_ROWS + 2 * MAX_BOXES;

// A box as it was composited into the window surface.
struct DrawnBox {
    const OverlayBox* box;
    SDL_Rect at;    // where the whole box went
    SDL_Rect drawn; // the part inside the picture
    uint8_t opacity;
    uint32_t version;
};

struct SurfacePresent {
    // The surface as last drawn into, and what it was made as (SDL makes a
    // new one after a resize).
    SDL_Surface* surface = nullptr;
    int surfaceWidth = 0, surfaceHeight = 0;
    uint32_t surfaceFormat = 0;
    bool repaintAll = true; // the whole surface, bars included, on the next present
    DacColours colours;     // in the surface's own format
    SDL_Rect picture = {0, 0, 0, 0};
    // For each output column (row) of the picture, the frame's column (row)
    // it shows; and for each frame column (row), the first output column
    // (row) that shows it or a later one.
    std::vector<int> sourceColumn, sourceRow;
    int firstColumn[FRAME_WIDTH + 1] = {}, firstRow[FRAME_HEIGHT + 1] = {};
    SDL_Rect updates[MAX_UPDATE_RECTS];
    int updateCount = 0;
    // Where boxes were drawn at the last present: the picture must come back there.
    DrawnBox drawnBoxes[MAX_BOXES];
    int drawnBoxCount = 0;
    std::vector<uint32_t> scratch; // a box's area of the surface as ARGB8888
};

SurfacePresent present;

using Tiles = bool[TILE_ROWS][TILE_COLUMNS];

// The frame's pixels converted in each changed tile at this present: the
// smallest rectangle around them (frame coordinates, ends excluded). The
// window system is sent that rather than the whole tile: a tile holds a few
// changed groups of eight in most frames, and the X server's cost is the area
// it copies plus each request.
struct TileBounds {
    uint16_t x0, y0, x1, y1;
};
TileBounds tileBounds[TILE_ROWS][TILE_COLUMNS];

void markConverted(Tiles& tiles, int sy, int x) {
    const int r = sy / TILE, c = x / TILE;
    TileBounds& b = tileBounds[r][c];
    const uint16_t y0 = static_cast<uint16_t>(sy), x0 = static_cast<uint16_t>(x);
    const uint16_t y1 = static_cast<uint16_t>(sy + 1), x1 = static_cast<uint16_t>(x + FRAME_GROUP);
    if (!tiles[r][c]) {
        tiles[r][c] = true;
        b = TileBounds{x0, y0, x1, y1};
        return;
    }
    if (x0 < b.x0) b.x0 = x0;
    if (x1 > b.x1) b.x1 = x1;
    if (y1 > b.y1) b.y1 = y1; // the groups come row by row: y0 only grows
}

void storePixel(uint8_t* at, int bytesPerPixel, uint32_t colour) {
    if (bytesPerPixel == 4) {
        std::memcpy(at, &colour, 4);
    } else {
        // The low bytes of the mapped value, as SDL keeps them in memory.
        const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                  static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 24)};
        std::memcpy(at, bytes, static_cast<size_t>(bytesPerPixel));
    }
}

// The frame scaled nearest-neighbour to `picture`: output column dx of the
// picture shows frame column dx * 640 / width, and likewise for rows.
void mapPicture(const SDL_Rect& picture) {
    present.picture = picture;
    present.sourceColumn.resize(static_cast<size_t>(picture.w));
    present.sourceRow.resize(static_cast<size_t>(picture.h));
    for (int dx = 0; dx < picture.w; ++dx) {
        present.sourceColumn[static_cast<size_t>(dx)] =
            static_cast<int>(static_cast<int64_t>(dx) * FRAME_WIDTH / picture.w);
    }
    for (int dy = 0; dy < picture.h; ++dy) {
        present.sourceRow[static_cast<size_t>(dy)] =
            static_cast<int>(static_cast<int64_t>(dy) * FRAME_HEIGHT / picture.h);
    }
    // The first output column at or past frame column sx: sx * width / 640, rounded up.
    for (int sx = 0; sx <= FRAME_WIDTH; ++sx) {
        present.firstColumn[sx] =
            static_cast<int>((static_cast<int64_t>(sx) * picture.w + FRAME_WIDTH - 1) / FRAME_WIDTH);
    }
    for (int sy = 0; sy <= FRAME_HEIGHT; ++sy) {
        present.firstRow[sy] =
            static_cast<int>((static_cast<int64_t>(sy) * picture.h + FRAME_HEIGHT - 1) / FRAME_HEIGHT);
    }
}

bool intersect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect& out) { return SDL_IntersectRect(&a, &b, &out); }

// The picture's pixels in `area` (output coordinates) drawn afresh from the frame.
void convertArea(SDL_Surface* surface, const SDL_Rect& area) {
    SDL_Rect clip;
    if (!intersect(area, present.picture, clip)) return;
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const SDL_Rect& picture = present.picture;
    for (int y = clip.y; y < clip.y + clip.h; ++y) {
        const uint8_t* from = framePixels + present.sourceRow[static_cast<size_t>(y - picture.y)] * FRAME_WIDTH;
        uint8_t* to = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                      static_cast<ptrdiff_t>(clip.x) * bytesPerPixel;
        for (int x = clip.x; x < clip.x + clip.w; ++x, to += bytesPerPixel) {
            storePixel(to, bytesPerPixel,
                       present.colours.colours[from[present.sourceColumn[static_cast<size_t>(x - picture.x)]]]);
        }
    }
}

#if defined(__SSE2__)
// The groups of the frame written since the last present, lowest first,
// their marks cleared. Returns how many went into `groups`.
int writtenGroups(uint16_t* groups) {
    static_assert(FRAME_GROUPS % 32 == 0, "whole blocks of marks");
    int count = 0;
    uint8_t* written = frameGroupsWritten;
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < FRAME_GROUPS; g += 32) {
        // Thirty-two marks at once: most of a frame was not written.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(written + g));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(written + g + 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(low, high), zero)) == 0xFFFF) continue;
        // A bit for each mark that is set, taken lowest first: no branch
        // per mark, whose outcome the processor cannot guess.
        const uint32_t unmarked = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero))) |
                                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero))) << 16;
        for (uint32_t marked = ~unmarked; marked != 0; marked &= marked - 1) {
            groups[count++] = static_cast<uint16_t>(g + __builtin_ctz(marked));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(written + g), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(written + g + 16), zero);
    }
    return count;
}
#else
// Which of the eight bytes loaded into a word holds its lowest set bit.
int byteOfBit(uint64_t word) {
    const int low = __builtin_ctzll(word) / 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 7 - low;
#else
    return low;
#endif
}

// The groups of the frame written since the last present, lowest first,
// their marks cleared. Returns how many went into `groups`.
int writtenGroups(uint16_t* groups) {
    int count = 0;
    uint8_t* written = frameGroupsWritten;
    for (int g = 0; g < FRAME_GROUPS; g += 8) {
        // Eight marks at once: most of a frame was not written.
        uint64_t any;
        std::memcpy(&any, written + g, 8);
        if (any == 0) continue;
        // The top bit of each byte that is not zero, taken lowest first:
        // no branch per mark, whose outcome the processor cannot guess.
        constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
        for (uint64_t marked = (((any & LOW7) + LOW7) | any) & ~LOW7; marked != 0; marked &= marked - 1) {
            groups[count++] = static_cast<uint16_t>(g + byteOfBit(marked));
        }
        std::memset(written + g, 0, 8);
    }
    return count;
}
#endif

// The groups written since the last present or holding an entry that turned.
int writtenOrTurnedGroups(uint16_t* groups) {
    int count = 0;
    const uint8_t* written = frameGroupsWritten;
    const bool* turned = present.colours.entryChanged;
    for (int g = 0; g < FRAME_GROUPS; ++g) {
        const uint8_t* at = framePixels + g * FRAME_GROUP;
        uint64_t pixels;
        std::memcpy(&pixels, at, 8);
        bool take = written[g] != 0;
        if (pixels == 0) {
            // The background (the colour-shift mode does not turn its
            // entry): most of a frame is that.
            take = take || turned[0];
        } else {
            for (int i = 0; !take && i < FRAME_GROUP; ++i) take = turned[at[i]];
        }
        if (take) groups[count++] = static_cast<uint16_t>(g);
    }
    return count;
}

// Converts into the surface the groups of the frame that were written since
// the last present, and with `paletteTurned` also those holding an entry that
// changed colour; marks their tiles, and clears the written marks.
void convertChanged(SDL_Surface* surface, bool paletteTurned, Tiles& tiles) {
    // First which groups, then their pixels: the surface's lines they go to
    // are mostly not in this core's cache (the window system read them
    // last), and a loop that only converts has many of them coming at once.
    static uint16_t groups[FRAME_GROUPS];
    static_assert(FRAME_GROUPS <= 65536, "a group's number fits 16 bits");
    int count = 0;
    if (paletteTurned) {
        count = writtenOrTurnedGroups(groups);
        std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
    } else {
        count = writtenGroups(groups);
    }

    constexpr int GROUPS_A_ROW = FRAME_WIDTH / FRAME_GROUP;
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const SDL_Rect& picture = present.picture;
    const uint32_t* colours = present.colours.colours;
    for (int i = 0; i < count; ++i) {
        const int g = groups[i];
        const int sy = g / GROUPS_A_ROW, x = g % GROUPS_A_ROW * FRAME_GROUP;
        markConverted(tiles, sy, x);
        const int y0 = present.firstRow[sy], y1 = present.firstRow[sy + 1];
        const int x0 = present.firstColumn[x], x1 = present.firstColumn[x + FRAME_GROUP];
        if (y0 == y1 || x0 == x1) continue;
        const uint8_t* from = framePixels + sy * FRAME_WIDTH;
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) +
                       static_cast<ptrdiff_t>(picture.y + y0) * surface->pitch +
                       static_cast<ptrdiff_t>(picture.x + x0) * bytesPerPixel;
        uint8_t* to = row;
        if (bytesPerPixel == 4) {
            for (int dx = x0; dx < x1; ++dx, to += 4) {
                const uint32_t colour = colours[from[present.sourceColumn[static_cast<size_t>(dx)]]];
                std::memcpy(to, &colour, 4);
            }
        } else {
            for (int dx = x0; dx < x1; ++dx, to += bytesPerPixel) {
                storePixel(to, bytesPerPixel, colours[from[present.sourceColumn[static_cast<size_t>(dx)]]]);
            }
        }
        // A taller picture: the same pixels on the next rows of the output.
        const size_t bytes = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bytesPerPixel);
        for (int dy = y0 + 1; dy < y1; ++dy)
            std::memcpy(row + static_cast<ptrdiff_t>(dy - y0) * surface->pitch, row, bytes);
    }
}

// The changed tiles as rectangles of the output, added to the updates: one
// for each run of them, around the pixels converted in it.
void addChangedRects(const Tiles& tiles) {
    TileRun runs[MAX_TILE_RUNS];
    const int count = mergeChangedTiles(tiles, runs);
    const SDL_Rect& picture = present.picture;
    for (int i = 0; i < count; ++i) {
        TileBounds b = {FRAME_WIDTH, FRAME_HEIGHT, 0, 0};
        for (int r = runs[i].row; r < runs[i].endRow; ++r) {
            for (int c = runs[i].column; c < runs[i].endColumn; ++c) {
                const TileBounds& t = tileBounds[r][c];
                if (t.x0 < b.x0) b.x0 = t.x0;
                if (t.y0 < b.y0) b.y0 = t.y0;
                if (t.x1 > b.x1) b.x1 = t.x1;
                if (t.y1 > b.y1) b.y1 = t.y1;
            }
        }
        const int x0 = present.firstColumn[b.x0], x1 = present.firstColumn[b.x1];
        const int y0 = present.firstRow[b.y0], y1 = present.firstRow[b.y1];
        if (x0 == x1 || y0 == y1) continue;
        present.updates[present.updateCount++] = SDL_Rect{picture.x + x0, picture.y + y0, x1 - x0, y1 - y0};
    }
}

// Whether a converted pixel of the frame shows inside `area` (output coordinates, inside the picture).
bool changedUnder(const Tiles& tiles, const SDL_Rect& area) {
    const SDL_Rect& picture = present.picture;
    const int c0 = present.sourceColumn[static_cast<size_t>(area.x - picture.x)] / TILE;
    const int c1 = present.sourceColumn[static_cast<size_t>(area.x + area.w - 1 - picture.x)] / TILE;
    const int r0 = present.sourceRow[static_cast<size_t>(area.y - picture.y)] / TILE;
    const int r1 = present.sourceRow[static_cast<size_t>(area.y + area.h - 1 - picture.y)] / TILE;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            if (tiles[r][c]) return true;
        }
    }
    return false;
}

// A box's layer over the picture in a surface of the window systems' usual
// layout (ARGB or XRGB in 32 bits): blended where it is, the fourth byte
// kept as it was.
void blendBoxInPlace(uint8_t* area, int pitch, const OverlayBox& box, const SDL_Rect& at, uint8_t opacity,
                     const SDL_Rect& drawn) {
    for (int y = 0; y < drawn.h; ++y) {
        const uint32_t* layer = box.layer.data() +
                                static_cast<size_t>(y + drawn.y - at.y) * static_cast<size_t>(box.width) +
                                (drawn.x - at.x);
        uint8_t* row = area + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < drawn.w; ++x, row += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, row, 4);
            pixel = (blendOverOpaque(pixel, layer[x], opacity) & 0x00FFFFFFu) | (pixel & 0xFF000000u);
            std::memcpy(row, &pixel, 4);
        }
    }
}

// A box's layer over the picture in the surface, at `opacity`, in `drawn`
// (the part of `at` inside the picture).
void compositeBox(SDL_Surface* surface, const OverlayBox& box, const SDL_Rect& at, uint8_t opacity,
                  const SDL_Rect& drawn) {
    uint8_t* area = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(drawn.y) * surface->pitch +
                    static_cast<ptrdiff_t>(drawn.x) * surface->format->BytesPerPixel;
    const SDL_PixelFormat& format = *surface->format;
    if (format.BytesPerPixel == 4 && format.Rmask == 0x00FF0000u && format.Gmask == 0x0000FF00u &&
        format.Bmask == 0x000000FFu) {
        blendBoxInPlace(area, surface->pitch, box, at, opacity, drawn);
        return;
    }
    const size_t pixels = static_cast<size_t>(drawn.w) * static_cast<size_t>(drawn.h);
    if (present.scratch.size() < pixels) present.scratch.resize(pixels);
    uint32_t* scratch = present.scratch.data();
    if (SDL_ConvertPixels(drawn.w, drawn.h, surface->format->format, area, surface->pitch, SDL_PIXELFORMAT_ARGB8888,
                          scratch, drawn.w * 4) != 0) {
        return;
    }
    for (int y = 0; y < drawn.h; ++y) {
        const uint32_t* layer = box.layer.data() +
                                static_cast<size_t>(y + drawn.y - at.y) * static_cast<size_t>(box.width) +
                                (drawn.x - at.x);
        uint32_t* row = scratch + static_cast<size_t>(y) * static_cast<size_t>(drawn.w);
        for (int x = 0; x < drawn.w; ++x) row[x] = blendOver(row[x] | 0xFF000000u, layer[x], opacity);
    }
    SDL_ConvertPixels(drawn.w, drawn.h, SDL_PIXELFORMAT_ARGB8888, scratch, drawn.w * 4, surface->format->format, area,
                      surface->pitch);
}

// The boxes to show now, with the part of each inside the picture. Returns how many.
int boxesNow(const ProgramView* view, DrawnBox now[MAX_BOXES]) {
    if (view == nullptr) return 0;
    PlacedBox placed[MAX_BOXES];
    const SDL_Rect& picture = present.picture;
    const int count = placeBoxes(PixelRect{picture.x, picture.y, picture.w, picture.h}, *view, nullptr, placed);
    int boxes = 0;
    for (int i = 0; i < count; ++i) {
        const SDL_Rect at = {placed[i].at.x, placed[i].at.y, placed[i].at.width, placed[i].at.height};
        SDL_Rect drawn;
        if (!intersect(at, picture, drawn)) continue;
        now[boxes++] = DrawnBox{placed[i].box, at, drawn, placed[i].opacity, placed[i].box->version};
    }
    return boxes;
}

// The boxes as they were, over a picture that did not change under them,
// stay as they are in the surface. Otherwise the picture comes back where
// they were and they are drawn again.
void redrawBoxes(SDL_Surface* surface, const ProgramView* view, bool whole, bool paletteTurned, const Tiles& tiles) {
    DrawnBox now[MAX_BOXES];
    const int boxes = boxesNow(view, now);
    bool same = !whole && !paletteTurned && boxes == present.drawnBoxCount;
    for (int i = 0; same && i < boxes; ++i) {
        const DrawnBox& a = now[i];
        const DrawnBox& b = present.drawnBoxes[i];
        same = a.box == b.box && a.opacity == b.opacity && a.version == b.version && SDL_RectEquals(&a.at, &b.at) &&
               !changedUnder(tiles, a.drawn);
    }
    if (same) return;
    for (int i = 0; !whole && i < present.drawnBoxCount; ++i) {
        convertArea(surface, present.drawnBoxes[i].drawn);
        present.updates[present.updateCount++] = present.drawnBoxes[i].drawn;
    }
    for (int i = 0; i < boxes; ++i) {
        compositeBox(surface, *now[i].box, now[i].at, now[i].opacity, now[i].drawn);
        present.updates[present.updateCount++] = now[i].drawn;
    }
    std::memcpy(present.drawnBoxes, now, sizeof now);
    present.drawnBoxCount = boxes;
}

// A new size or a picture lost: everything, the black bars too.
void drawWhole(SDL_Surface* surface, const PixelRect& fitted) {
    present.colours.valid = false;
    rebuildColours(present.colours, surface->format);
    mapPicture(SDL_Rect{fitted.x, fitted.y, fitted.width, fitted.height});
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    convertArea(surface, present.picture);
    std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
    present.drawnBoxCount = 0;
}

// Takes the window's surface as it is now: one made anew is drawn whole.
void takeSurface(SDL_Surface* surface) {
    if (surface != present.surface || surface->w != present.surfaceWidth || surface->h != present.surfaceHeight ||
        surface->format->format != present.surfaceFormat) {
        present.surface = surface;
        present.surfaceWidth = surface->w;
        present.surfaceHeight = surface->h;
        present.surfaceFormat = surface->format->format;
        present.repaintAll = true;
    }
}

} // namespace

void presentToSurface(SDL_Window* window, const ProgramView* view) {
    // Our own shared image where it is in use; SDL's window surface otherwise.
    SDL_Surface* surface = x11PresentOn() ? x11PresentSurface(window) : nullptr;
    const bool own = surface != nullptr;
    // The server is still reading the frame before: this one waits for the
    // next present, with what changed in it kept.
    if (!own && x11PresentOn()) return;
    if (!own) surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return;
    takeSurface(surface);
    const PixelRect fitted = fitPicture(surface->w, surface->h, FRAME_WIDTH, FRAME_HEIGHT);
    if (fitted.width <= 0 || fitted.height <= 0) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    present.updateCount = 0;
    const bool whole = present.repaintAll;
    bool paletteTurned = false;
    Tiles tiles = {};
    if (whole) {
        drawWhole(surface, fitted);
    } else {
        paletteTurned = present.colours.atDacChange != dacChanges;
        if (paletteTurned) rebuildColours(present.colours, surface->format);
        convertChanged(surface, paletteTurned, tiles);
        addChangedRects(tiles);
    }
    redrawBoxes(surface, view, whole, paletteTurned, tiles);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    int shown = 0;
    if (own) {
        shown = whole ? x11PresentWhole() : x11PresentRects(present.updates, present.updateCount);
    } else if (whole) {
        shown = SDL_UpdateWindowSurface(window);
    } else if (present.updateCount != 0) {
        shown = SDL_UpdateWindowSurfaceRects(window, present.updates, present.updateCount);
    }
    // A surface that went away under us (a resize in between): all of it next time.
    present.repaintAll = shown != 0;
}

void repaintSurface() { present.repaintAll = true; }

void resetSurfacePresent() { present = SurfacePresent{}; }
