// What the terminal shows, and the bytes that change it (terminal_screen.h).
#include "platform/terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>

namespace {

struct Screen {
    int columns = 0;
    int rows = 0;
    Cell cells[MOST_TERMINAL_COLUMNS * MOST_TERMINAL_ROWS];
};

Screen screen;

// The colours the terminal draws with at the moment, while a change is written.
struct Pen {
    uint32_t fore;
    uint32_t back;
    bool known;
};

// A colour as its SGR parameters after "38;" or "48;".
void appendColour(uint32_t colour, bool fore, ColourDepth depth, std::string& out) {
    char text[24];
    if (colour == DEFAULT_COLOUR) {
        std::snprintf(text, sizeof text, "%d", fore ? 39 : 49);
    } else if (depth == ColourDepth::Palette256) {
        std::snprintf(text, sizeof text, "%d;5;%u", fore ? 38 : 48, static_cast<unsigned>(colour & 0xFF));
    } else {
        std::snprintf(text, sizeof text, "%d;2;%u;%u;%u", fore ? 38 : 48, static_cast<unsigned>(colour >> 16 & 0xFF),
                      static_cast<unsigned>(colour >> 8 & 0xFF), static_cast<unsigned>(colour & 0xFF));
    }
    out += text;
}

// Sets the pen for `cell`; a space shows no foreground, so it keeps the one there is.
void penFor(const Cell& cell, ColourDepth depth, Pen& pen, std::string& out) {
    const bool foreMatters = cell.glyph != ' ';
    const bool foreChange = foreMatters && (!pen.known || pen.fore != cell.fore);
    const bool backChange = !pen.known || pen.back != cell.back;
    if (!foreChange && !backChange) return;
    out += "\x1b[";
    if (foreChange) {
        appendColour(cell.fore, true, depth, out);
        pen.fore = cell.fore;
    }
    if (backChange) {
        if (foreChange) out += ';';
        appendColour(cell.back, false, depth, out);
        pen.back = cell.back;
    }
    out += 'm';
    if (!pen.known && !foreChange) pen.fore = DEFAULT_COLOUR - 1; // unknown: the next glyph sets it
    pen.known = true;
}

} // namespace

void clearScreenCells(int columns, int rows) {
    screen.columns = columns < 0 ? 0 : columns > MOST_TERMINAL_COLUMNS ? MOST_TERMINAL_COLUMNS : columns;
    screen.rows = rows < 0 ? 0 : rows > MOST_TERMINAL_ROWS ? MOST_TERMINAL_ROWS : rows;
    const int count = screen.columns * screen.rows;
    for (int i = 0; i < count; ++i) screen.cells[i] = BLANK_CELL;
}

int screenColumns() { return screen.columns; }
int screenRows() { return screen.rows; }

const Cell& shownCell(int column, int row) { return screen.cells[row * screen.columns + column]; }

void appendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// A changed cell in the order it is written: by its colours, then where it is.
struct Change {
    uint32_t back;
    uint32_t fore; // SPACE_FORE for a space, whose foreground shows nowhere
    int index;
    bool operator<(const Change& other) const {
        if (back != other.back) return back < other.back;
        if (fore != other.fore) return fore > other.fore; // the spaces first: they keep the pen's foreground
        return index < other.index;
    }
};

constexpr uint32_t SPACE_FORE = 0xFFFFFFFEu;

Change changes[MOST_TERMINAL_COLUMNS * MOST_TERMINAL_ROWS];

int digits(int n) { return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4; }

// The cursor from (row, column) to (toRow, toColumn), by the shortest of the
// moves (along the row, to a column of the row, to a place); column -1 is
// unknown (after the last column).
void appendMove(int row, int column, int toRow, int toColumn, std::string& out) {
    char move[48];
    if (column >= 0 && row == toRow) {
        const int n = toColumn > column ? toColumn - column : column - toColumn;
        const char way = toColumn > column ? 'C' : 'D';
        if (n == 1) {
            std::snprintf(move, sizeof move, "\x1b[%c", way);
        } else if (digits(n) <= digits(toColumn + 1)) {
            std::snprintf(move, sizeof move, "\x1b[%d%c", n, way);
        } else {
            std::snprintf(move, sizeof move, "\x1b[%dG", toColumn + 1);
        }
    } else {
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", toRow + 1, toColumn + 1);
    }
    out += move;
}

// Whether the cells from `from` up to `to` (on one row) can be written over
// as the terminal shows them, with the pen as it is, in fewer bytes than a
// move across them: joining two runs of text is cheaper for the terminal too.
bool rewriteBetween(int from, int to, const Pen& pen, std::string& out) {
    const int gap = to - from;
    const int moveBytes = gap == 1 ? 3 : 3 + digits(gap);
    int bytes = 0;
    for (int i = from; i < to; ++i) {
        const Cell& shown = screen.cells[i];
        if (shown.back != pen.back || (shown.glyph != ' ' && shown.fore != pen.fore)) return false;
        bytes += shown.glyph < 0x80 ? 1 : shown.glyph < 0x800 ? 2 : shown.glyph < 0x10000 ? 3 : 4;
        if (bytes > moveBytes) return false;
    }
    for (int i = from; i < to; ++i) appendUtf8(screen.cells[i].glyph, out);
    return true;
}

} // namespace

// The changed cells are written a colour at a time (each colour's cells in
// the order of the screen), so that each colour takes one SGR rather than
// one for each change of colour along a row: in the figure neighbouring
// cells often differ. The cursor takes the shortest move, or writes over
// the cells between when they show what the pen would write anyway.
void writeScreenChanges(const Cell* wanted, ColourDepth depth, std::string& out) {
    int count = 0;
    const int cells = screen.rows * screen.columns;
    for (int i = 0; i < cells; ++i) {
        if (wanted[i] == screen.cells[i]) continue;
        changes[count++] = {wanted[i].back, wanted[i].glyph == ' ' ? SPACE_FORE : wanted[i].fore, i};
    }
    if (count == 0) return;
    std::sort(changes, changes + count);
    out += "\x1b[?2026h";
    Pen pen = {0, 0, false};
    int cursorColumn = -1, cursorRow = -1; // unknown before the first move
    for (int k = 0; k < count; ++k) {
        const int i = changes[k].index;
        const int row = i / screen.columns, column = i % screen.columns;
        if (row != cursorRow || column != cursorColumn) {
            const bool ahead = pen.known && row == cursorRow && cursorColumn >= 0 && column > cursorColumn;
            if (!ahead || !rewriteBetween(i - (column - cursorColumn), i, pen, out)) {
                appendMove(cursorRow, cursorColumn, row, column, out);
            }
        }
        penFor(wanted[i], depth, pen, out);
        appendUtf8(wanted[i].glyph, out);
        screen.cells[i] = wanted[i];
        cursorRow = row;
        // After the last column the terminal waits to wrap: a move is needed.
        cursorColumn = column + 1 < screen.columns ? column + 1 : -1;
    }
    out += "\x1b[0m\x1b[?2026l";
}
