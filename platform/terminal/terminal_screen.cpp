// What the terminal shows, and the bytes that change it (terminal_screen.h).
#include "platform/terminal/terminal_screen.h"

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

// One update's changed cells, and the colours among them: an open-addressed
// table from (background, foreground) to the colour's number, numbered in the
// order the colours first come (in screen order). A space's foreground shows
// nowhere, so spaces are one colour for each background.
constexpr uint32_t SPACE_FORE = 0xFFFFFFFEu;
constexpr int COLOUR_SLOTS = 4096; // a power of two
constexpr int MOST_COLOURS = COLOUR_SLOTS / 2;
constexpr int MOST_CELLS = MOST_TERMINAL_COLUMNS * MOST_TERMINAL_ROWS;

struct ColourSlot {
    uint32_t back;
    uint32_t fore;
    int colour; // -1: empty
};

ColourSlot slots[COLOUR_SLOTS];
int changed[MOST_CELLS];      // the changed cells' indices, in screen order
int16_t colourOf[MOST_CELLS]; // each one's colour
int colourStart[MOST_COLOURS + 1];
bool colourIsBlank[MOST_COLOURS];
int colourRank[MOST_COLOURS];
int ordered[MOST_CELLS]; // the changed cells in the order they are written

// The colour's number, a new one if need be; -1 when there are too many.
int colourNumber(uint32_t back, uint32_t fore, int& colours) {
    uint32_t h = (back * 0x9E3779B1u) ^ (fore * 0x85EBCA77u);
    for (uint32_t n = 0;; ++n) {
        ColourSlot& slot = slots[(h + n) & (COLOUR_SLOTS - 1)];
        if (slot.colour < 0) {
            if (colours == MOST_COLOURS) return -1;
            slot = {back, fore, colours};
            colourIsBlank[colours] = fore == SPACE_FORE;
            return colours++;
        }
        if (slot.back == back && slot.fore == fore) return slot.colour;
    }
}

// The changed cells a colour at a time, each colour's in screen order (a
// counting sort); in screen order alone when they have too many colours.
int orderChanges(const Cell* wanted) {
    for (ColourSlot& slot : slots) slot.colour = -1;
    int count = 0, colours = 0;
    bool grouped = true;
    const int cells = screen.rows * screen.columns;
    for (int i = 0; i < cells; ++i) {
        if (wanted[i] == screen.cells[i]) continue;
        const Cell& cell = wanted[i];
        const int colour = grouped ? colourNumber(cell.back, cell.glyph == ' ' ? SPACE_FORE : cell.fore, colours) : -1;
        if (colour < 0) grouped = false;
        changed[count] = i;
        colourOf[count] = static_cast<int16_t>(colour);
        ++count;
    }
    if (!grouped) {
        for (int k = 0; k < count; ++k) ordered[k] = changed[k];
        return count;
    }
    // The blanks last: on the way between the cells of a colour they are
    // written for nothing but their byte.
    int rank = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < colours; ++c) {
            if (colourIsBlank[c] == (pass == 1)) colourRank[c] = rank++;
        }
    }
    for (int c = 0; c <= colours; ++c) colourStart[c] = 0;
    for (int k = 0; k < count; ++k) ++colourStart[colourRank[colourOf[k]] + 1];
    for (int c = 0; c < colours; ++c) colourStart[c + 1] += colourStart[c];
    for (int k = 0; k < count; ++k) ordered[colourStart[colourRank[colourOf[k]]]++] = changed[k];
    return count;
}

int digits(int n) { return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4; }

// The move along a row from `column` to `toColumn` (none when they are the
// same), the shorter of the relative one and the one to the column.
void appendAlong(int column, int toColumn, std::string& out) {
    if (column == toColumn) return;
    char move[24];
    const int n = toColumn > column ? toColumn - column : column - toColumn;
    const char way = toColumn > column ? 'C' : 'D';
    if (n == 1) {
        std::snprintf(move, sizeof move, "\x1b[%c", way);
    } else if (digits(n) <= digits(toColumn + 1)) {
        std::snprintf(move, sizeof move, "\x1b[%d%c", n, way);
    } else {
        std::snprintf(move, sizeof move, "\x1b[%dG", toColumn + 1);
    }
    out += move;
}

int alongBytes(int column, int toColumn) {
    const int n = toColumn > column ? toColumn - column : column - toColumn;
    if (n == 0) return 0;
    if (n == 1) return 3;
    return 2 + (digits(n) <= digits(toColumn + 1) ? digits(n) : digits(toColumn + 1)) + 1;
}

// The cursor from (row, column) to (toRow, toColumn), by the shortest of the
// moves: along the row; down and along; to the place. Column -1 is unknown
// (after the last column).
void appendMove(int row, int column, int toRow, int toColumn, std::string& out) {
    char move[48];
    if (column >= 0 && row == toRow) {
        appendAlong(column, toColumn, out);
        return;
    }
    const int down = toRow - row;
    const int place = 4 + digits(toRow + 1) + digits(toColumn + 1);
    if (column >= 0 && down > 0 && (down == 1 ? 3 : 3 + digits(down)) + alongBytes(column, toColumn) < place) {
        if (down == 1) {
            out += "\x1b[B";
        } else {
            std::snprintf(move, sizeof move, "\x1b[%dB", down);
            out += move;
        }
        appendAlong(column, toColumn, out);
        return;
    }
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", toRow + 1, toColumn + 1);
    out += move;
}

bool penWrites(const Cell& cell, const Pen& pen) {
    return cell.back == pen.back && (cell.glyph == ' ' || cell.fore == pen.fore);
}

int utf8Bytes(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Whether the cells from `from` up to `to` (on one row) can be written over
// with the pen as it is, in fewer bytes than a move across them: each as it
// should be where the pen writes that (a cell to be blanked, whichever colour
// it is to take), else as the terminal shows it. Joining two runs of text is
// cheaper for the terminal too. The cells written are taken as shown.
bool rewriteBetween(const Cell* wanted, int from, int to, const Pen& pen, std::string& out) {
    const int gap = to - from;
    const int moveBytes = gap == 1 ? 3 : 3 + digits(gap);
    int bytes = 0;
    for (int i = from; i < to; ++i) {
        const bool due = wanted[i] != screen.cells[i];
        const Cell& cell = due && penWrites(wanted[i], pen) ? wanted[i] : screen.cells[i];
        if (!penWrites(cell, pen)) return false;
        // A change written here is one fewer later: its bytes are owed anyway.
        if (!(due && &cell == &wanted[i])) bytes += utf8Bytes(cell.glyph);
        if (bytes > moveBytes) return false;
    }
    for (int i = from; i < to; ++i) {
        if (wanted[i] != screen.cells[i] && penWrites(wanted[i], pen)) screen.cells[i] = wanted[i];
        appendUtf8(screen.cells[i].glyph, out);
    }
    return true;
}

} // namespace

// The changed cells are written a colour at a time (each colour's cells in
// the order of the screen), so that each colour takes one SGR rather than
// one for each change of colour along a row: in the figure neighbouring
// cells often differ. The cursor takes the shortest move, or writes over
// the cells between when that is shorter and the pen writes them as they
// show or as they are to be.
void writeScreenChanges(const Cell* wanted, ColourDepth depth, std::string& out) {
    const int count = orderChanges(wanted);
    if (count == 0) return;
    out += "\x1b[?2026h";
    Pen pen = {0, 0, false};
    int cursorColumn = -1, cursorRow = -1; // unknown before the first move
    for (int k = 0; k < count; ++k) {
        const int i = ordered[k];
        if (wanted[i] == screen.cells[i]) continue; // written already, on the way to another
        const int row = i / screen.columns, column = i % screen.columns;
        if (row != cursorRow || column != cursorColumn) {
            const bool ahead = pen.known && row == cursorRow && cursorColumn >= 0 && column > cursorColumn;
            if (!ahead || !rewriteBetween(wanted, i - (column - cursorColumn), i, pen, out)) {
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
