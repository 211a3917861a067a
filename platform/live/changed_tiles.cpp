// The changed tiles merged into runs.
#include "platform/live/changed_tiles.h"

#include <cstring>

// Scans the grid once, row by row, stretching runs already in `out` downwards where it can;
// `above` and `here` hold indices into `out`, in column order, so `look` only moves forward within
// a row.
int mergeChangedTiles(const bool tiles[TILE_ROWS][TILE_COLUMNS], TileRun* out) {
    int count = 0;
    // The runs that reach the tile row above, in column order.
    int above[TILE_COLUMNS], aboveCount = 0;
    for (int row = 0; row < TILE_ROWS; ++row) {
        int here[TILE_COLUMNS], hereCount = 0, look = 0;
        for (int column = 0; column < TILE_COLUMNS;) {
            if (!tiles[row][column]) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < TILE_COLUMNS && tiles[row][column]) ++column;
            while (look < aboveCount && out[above[look]].column < first) ++look;
            // Both ends must match: with columns 2 to 5 (excluded) above and 2 to 6 here, a second
            // run starts.
            if (look < aboveCount && out[above[look]].column == first && out[above[look]].endColumn == column) {
                out[above[look]].endRow = row + 1;
                here[hereCount++] = above[look++];
            } else {
                out[count] = TileRun{first, row, column, row + 1};
                here[hereCount++] = count++;
            }
        }
        std::memcpy(above, here, sizeof(int) * static_cast<size_t>(hereCount));
        // A row without changed tiles leaves 0 here, so no run grows across the gap.
        aboveCount = hereCount;
    }
    return count;
}
