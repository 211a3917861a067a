// Which parts of the frame go to the window system: the frame's 32 x 32
// tiles in which a pixel changed, as few rectangles as that takes without
// covering a tile that did not change. The X server pays per request, so one
// rectangle per tile costs it more than whole rows of them.
#pragma once

#include "platform/devices/frame_buffer.h"

constexpr int TILE = 32;
constexpr int TILE_COLUMNS = FRAME_WIDTH / TILE; // 20
constexpr int TILE_ROWS = FRAME_HEIGHT / TILE;   // 15
static_assert(FRAME_WIDTH % TILE == 0 && FRAME_HEIGHT % TILE == 0, "whole tiles");
constexpr int MAX_TILE_RUNS = TILE_COLUMNS * TILE_ROWS;

// A rectangle of tiles: its first column and row, and where it ends (excluded).
struct TileRun {
    int column, row, endColumn, endRow;
};

// One run per stretch of adjacent changed tiles in a tile row; a run is
// joined to the one in the tile row above when both cover exactly the same
// columns. Writes the runs into `out` (room for MAX_TILE_RUNS), returns how
// many.
int mergeChangedTiles(const bool tiles[TILE_ROWS][TILE_COLUMNS], TileRun* out);
