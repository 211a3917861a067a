// The live machine's display in a text terminal: each frame as cells
// (cell_picture.h) on standard output, only what changed written, the
// on-screen display's text as the bottom line; keys from the terminal into
// the key buffer through the window's key table.
#pragma once
#include <cstddef>
#include <string>

#include "platform/machine/clock.h"
#include "platform/osd/osd.h"
#include "platform/terminal/cell_picture.h"

// How the picture is shown: text cells (as `style` says), sixel images, the
// kitty graphics protocol, or whichever of them the terminal says it has.
enum class TerminalGraphics : uint8_t { Cells, Sixel, Kitty, Detect };

struct TerminalConfig {
    TerminalGraphics graphics = TerminalGraphics::Cells;
    CellStyle style = CellStyle::Braille;
    bool osd = true;
    // The program's state as the display shows it; none: no status.
    ProgramView (*program)() = nullptr;
    // Steps the look (F5 and F6) and gives the new look's name; none: the keys do nothing.
    std::string (*changeLook)(int steps) = nullptr;
    // Writes the frame to a file (F12); none: the key does nothing.
    void (*screenshot)() = nullptr;
};

// What the terminal's answers to the detection's queries say (kitty's
// graphics query, the text area's and a cell's size in pixels, the largest
// sixel image, the primary device attributes): kitty images when it answers
// kitty's query, sixel when the attributes name sixel (4), else cells; the
// sizes it gave, 0 for those it did not.
struct TerminalAnswers {
    TerminalGraphics graphics = TerminalGraphics::Cells;
    int areaWidth = 0, areaHeight = 0; // the text area
    int cellWidth = 0, cellHeight = 0;
    int mostWidth = 0, mostHeight = 0; // the largest sixel image
};
TerminalAnswers answersFromReply(const std::string& reply);

// 24-bit colour where COLORTERM says the terminal has it, else 256 colours.
ColourDepth colourDepthFromEnvironment();

// Starts the terminal session for initgraph. False with the reason.
bool openTerminalDisplay(const TerminalConfig& config, char* reason, size_t reasonSize);
// Gives the terminal back as it was.
void closeTerminalDisplay();
bool terminalDisplayOpen();

// Brings the terminal to the frame buffer and the status at `nowMs`
// (nothing while the terminal has not taken the last frame yet); a new
// size is drawn afresh.
void presentTerminalFrame(Ticks nowMs);

// Handles the keys the terminal sent: into the key buffer as DOS key bytes,
// F1 the help card, F5 and F6 the look (the status line names it), F12 a
// screenshot, Ctrl+Up
// and Ctrl+Down the gain, q and Ctrl-C an Esc
// (as the close button of the window), Esc itself after ESC_WAIT_MS.
void pumpTerminalKeys(Ticks nowMs);

// Whether the terminal went away (hung up) while the run went on.
bool terminalLost();
