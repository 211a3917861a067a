// What the terminal shows, cell by cell, and the bytes that change it into
// another picture: cursor moves and the cells that differ (and a few cells
// between them, written as they are where that is shorter than a move), a
// colour at a time, in one synchronised update (CSI ? 2026 h ... l, which
// terminals without it ignore). Nothing changed: nothing is written.
#pragma once
#include <string>

#include "platform/terminal/cell_picture.h"

constexpr int MOST_TERMINAL_COLUMNS = 1024;
constexpr int MOST_TERMINAL_ROWS = 512;

// The terminal is `columns` x `rows` and blank (just cleared); larger sizes
// are cut to the most above.
void clearScreenCells(int columns, int rows);
int screenColumns();
int screenRows();

// The cells the screen should show, screenColumns() x screenRows() of them
// row by row: appends to `out` the bytes that bring the terminal there
// (colours as `depth` says) and takes them as shown.
void writeScreenChanges(const Cell* wanted, ColourDepth depth, std::string& out);

// The cell at (column, row) as the terminal was last told.
const Cell& shownCell(int column, int row);

// A code point as UTF-8 onto `out`.
void appendUtf8(uint32_t codePoint, std::string& out);
