// The changed tiles merged into rectangles for the window system.
#include "platform/live/changed_tiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks mergeChangedTiles in two ways: against rectangles written out by hand for small pictures,
// and against rules that must hold for random ones. Both go through merged(), which calls the
// function, and expectExactCover(), which counts how often each tile is covered. The random test
// needs no expected rectangles, only that count and an upper bound on the number of runs.
struct Tiles {
    bool at[TILE_ROWS][TILE_COLUMNS] = {};
};

// Rows of the picture from the top, '#' a changed tile; rows not given are unchanged.
Tiles tilesOf(const std::vector<std::string>& rows) {
    Tiles t;
    for (size_t r = 0; r < rows.size(); ++r) {
        // The indexes go straight into the array, so a picture may have at most TILE_ROWS rows of
        // at most TILE_COLUMNS characters.
        for (size_t c = 0; c < rows[r].size(); ++c) t.at[r][c] = rows[r][c] == '#';
    }
    return t;
}

std::vector<TileRun> merged(const Tiles& t) {
    TileRun runs[MAX_TILE_RUNS];
    const int count = mergeChangedTiles(t.at, runs);
    return std::vector<TileRun>(runs, runs + count);
}

// Every changed tile in exactly one run, no unchanged tile in any.
void expectExactCover(const Tiles& t, const std::vector<TileRun>& runs) {
    int covered[TILE_ROWS][TILE_COLUMNS] = {};
    for (const TileRun& run : runs) {
        // The ends are exclusive and an empty run is an error. These checks come before the
        // counting because the run's bounds index covered. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_TRUE(0 <= run.column && run.column < run.endColumn && run.endColumn <= TILE_COLUMNS);
        ASSERT_TRUE(0 <= run.row && run.row < run.endRow && run.endRow <= TILE_ROWS);
        for (int r = run.row; r < run.endRow; ++r) {
            for (int c = run.column; c < run.endColumn; ++c) ++covered[r][c];
        }
    }
    for (int r = 0; r < TILE_ROWS; ++r) {
        for (int c = 0; c < TILE_COLUMNS; ++c) {
            ASSERT_EQ(covered[r][c], t.at[r][c] ? 1 : 0) << "tile " << c << "," << r;
        }
    }
}

struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::vector<TileRun> runs;
};

TEST(ChangedTilesTest, RunsInARowAndRunsOfTheSameColumnsJoined) {
    const std::string full(TILE_COLUMNS, '#');
    std::vector<std::string> all(TILE_ROWS, full);
    // Runs are given as column, row, endColumn, endRow, so {3, 1, 4, 2} is the single tile in
    // column 3 of row 1. In the resuming join, column 0 stays one run over three rows, while
    // column 2, missing from row 1, gives two runs.
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}},
        {"one tile", {"", "...#"}, {{3, 1, 4, 2}}},
        {"adjacent tiles are one run", {"..###.#"}, {{2, 0, 5, 1}, {6, 0, 7, 1}}},
        {"the last column", {std::string(TILE_COLUMNS - 2, '.') + "##"}, {{TILE_COLUMNS - 2, 0, TILE_COLUMNS, 1}}},
        {"the same columns in three rows", {"", ".##", ".##", ".##"}, {{1, 1, 3, 4}}},
        {"other columns are not joined", {".##", "..##"}, {{1, 0, 3, 1}, {2, 1, 4, 2}}},
        {"nor a run that starts alike and ends further", {"##", "###"}, {{0, 0, 2, 1}, {0, 1, 3, 2}}},
        {"a row between breaks the join", {"##", "", "##"}, {{0, 0, 2, 1}, {0, 2, 2, 3}}},
        {"two columns of runs side by side", {"##..##", "##..##", "##...."}, {{0, 0, 2, 3}, {4, 0, 6, 2}}},
        {"a join resumes below a run that did not continue",
         {"#.#", "#..", "#.#"},
         {{0, 0, 1, 3}, {2, 0, 3, 1}, {2, 2, 3, 3}}},
        {"the whole frame is one rectangle", all, {{0, 0, TILE_COLUMNS, TILE_ROWS}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Tiles t = tilesOf(c.rows);
        const std::vector<TileRun> runs = merged(t);
        expectExactCover(t, runs);
        // The loop below indexes both lists, so a different count has to end the test here.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].column, c.runs[i].column) << i;
            EXPECT_EQ(runs[i].row, c.runs[i].row) << i;
            EXPECT_EQ(runs[i].endColumn, c.runs[i].endColumn) << i;
            EXPECT_EQ(runs[i].endRow, c.runs[i].endRow) << i;
        }
    }
}

TEST(ChangedTilesTest, AnyPatternIsCoveredExactlyAndNeverByMoreRunsThanRowRuns) {
    std::mt19937 random(16);
    for (int trial = 0; trial < 500; ++trial) {
        Tiles t;
        const unsigned density = static_cast<unsigned>(random() % 100);
        int rowRuns = 0;
        for (int r = 0; r < TILE_ROWS; ++r) {
            for (int c = 0; c < TILE_COLUMNS; ++c) {
                t.at[r][c] = random() % 100 < density;
                // A row run starts at a changed tile with no changed tile to its left: "#.##"
                // counts two. Joining rows can only lower that number, so a merge that cut "##"
                // into two tiles would exceed the limit.
                if (t.at[r][c] && (c == 0 || !t.at[r][c - 1])) ++rowRuns;
            }
        }
        const std::vector<TileRun> runs = merged(t);
        expectExactCover(t, runs);
        EXPECT_LE(static_cast<int>(runs.size()), rowRuns);
    }
}

} // namespace
