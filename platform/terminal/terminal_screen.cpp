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

void writeScreenChanges(const Cell* wanted, ColourDepth depth, std::string& out) {
    const size_t before = out.size();
    Pen pen = {0, 0, false};
    int cursorColumn = -1, cursorRow = -1; // unknown before the first move
    char move[32];
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = 0; column < screen.columns; ++column) {
            const int i = row * screen.columns + column;
            if (wanted[i] == screen.cells[i]) continue;
            if (out.size() == before) out += "\x1b[?2026h";
            if (row != cursorRow || column != cursorColumn) {
                if (row == cursorRow && cursorColumn >= 0 && column > cursorColumn) {
                    std::snprintf(move, sizeof move, "\x1b[%dC", column - cursorColumn);
                } else {
                    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
                }
                out += move;
            }
            penFor(wanted[i], depth, pen, out);
            appendUtf8(wanted[i].glyph, out);
            screen.cells[i] = wanted[i];
            cursorRow = row;
            // After the last column the terminal waits to wrap: a move is needed.
            cursorColumn = column + 1 < screen.columns ? column + 1 : -1;
        }
    }
    if (out.size() != before) out += "\x1b[0m\x1b[?2026l";
}
