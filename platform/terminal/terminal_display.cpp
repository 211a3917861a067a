// The live machine's display in a text terminal (terminal_display.h).
//
// A frame is converted only when the frame buffer or the DAC changed since
// the last one written; the writer then sends only the cells that differ.
// A frame is written only once the terminal has taken the one before, so a
// slow terminal (or a slow link) sees fewer frames rather than a growing
// queue of old ones; and in cells at most every third frame (as images every
// other), as drawing an update is the terminal's main cost and the figure's
// motion needs no more.
#include "platform/terminal/terminal_display.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/input_level.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/key_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/keys/key_map.h"
#include "platform/machine/machine.h"
#include "platform/machine/stop.h"
#include "platform/terminal/pixel_picture.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_screen.h"
#include "platform/terminal/terminal_session.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr size_t KEY_BYTES = 256;
// The least time between two frames written in cells: 20 a second. The
// figure changes about as many cells from one update to the next at 30, 20
// or 10 a second (its points move further between frames than a cell is
// wide), so each update costs the terminal the same and the rate is what
// the terminal pays; 20 a second keeps the motion smooth in cells.
// (Frames come every 16 or 17 ms: every third one is written.)
constexpr Ticks TERMINAL_FRAME_MS = 45;
// Images: every other frame, about 30 a second.
constexpr Ticks TERMINAL_IMAGE_FRAME_MS = 30;
// And cells on average at most this many bytes a second, less than a
// 1 Mbit/s link carries (125 kB/s): updates of many changed cells come less
// often. The bytes not written in a spell are kept for the next, up to a
// tenth of a second's. (An image is as large as the picture is, whatever
// changed: images are paced by the terminal taking them alone.)
constexpr int64_t TERMINAL_BYTES_PER_SECOND = 120000;
// A cell's pixels when the terminal does not say.
constexpr int DEFAULT_CELL_WIDTH = 10;
constexpr int DEFAULT_CELL_HEIGHT = 20;
// How long the detection waits for the terminal's answers.
constexpr int DETECT_WAIT_MS = 250;
// kitty's graphics query, the text area and a cell in pixels, the largest
// sixel image the terminal shows, the primary device attributes (which
// every terminal answers, last).
constexpr const char* DETECT_QUERY = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[14t\x1b[16t\x1b[?2;4;0S\x1b[c";

// A number in an answer is held at this.
constexpr int MOST_ANSWER_NUMBER = 1000000;

// Between the parts of the status line.
constexpr const char* STATUS_SEPARATOR = "  |  ";

struct TerminalDisplay {
    bool open = false;
    bool lost = false;
    TerminalConfig config;
    ColourDepth depth = ColourDepth::Palette256;
    CellLayout layout = {};
    TerminalGraphics graphics = TerminalGraphics::Cells; // Sixel or Kitty: images, else cells
    PixelLayout pixels = {};
    int cellWidth = 0, cellHeight = 0;         // a cell's pixels as the terminal said (0: it did not)
    int areaCellWidth = 0, areaCellHeight = 0; // as its text area at the start said
    int mostWidth = 0, mostHeight = 0;         // the largest sixel image it shows (0: it did not say)
    bool cleared = false;                      // the screen must be cleared before the next frame
    bool pictureDirty = true;                  // the frame buffer or the DAC changed since the cells were made
    uint32_t dacSeen = 0;
    uint8_t pending[KEY_BYTES]; // key bytes not yet decoded
    size_t pendingCount = 0;
    Ticks lastByteMs = 0;
    Ticks lastWriteMs = 0;
    int64_t byteCredit = 0; // the bytes that may be written now, as the average allows
    Ticks creditMs = 0;     // when byteCredit was last brought up to date
    bool written = false;   // a frame was written since the session began
    bool quitSent = false;
    OsdFrame osd;
    std::string out; // reused: its room stays
};

TerminalDisplay display;
Cell picture[MOST_PICTURE_COLUMNS * MOST_PICTURE_ROWS];
std::vector<uint8_t> scaled; // a sixel picture's pixels
Cell wanted[MOST_TERMINAL_COLUMNS * MOST_TERMINAL_ROWS];

bool anyGroupWritten() {
    for (int i = 0; i < FRAME_GROUPS; ++i) {
        if (frameGroupsWritten[i] != 0) return true;
    }
    return false;
}

void takeNewSize() {
    int columns = 0, rows = 0;
    terminalSize(columns, rows);
    clearScreenCells(columns, rows);
    // The bottom row is the status line.
    const int pictureRows = screenRows() > 1 ? screenRows() - 1 : screenRows();
    display.layout = layoutCells(screenColumns(), pictureRows, display.config.style);
    if (display.graphics != TerminalGraphics::Cells) {
        // A cell's pixels as the terminal answered, or as its size says now,
        // or as its text area said at the start, or a common size.
        int cellWidth = display.cellWidth, cellHeight = display.cellHeight;
        if (cellWidth <= 0 || cellHeight <= 0) {
            int width = 0, height = 0;
            terminalPixelSize(width, height);
            const bool sized = width >= columns && height >= rows;
            const bool area = display.areaCellWidth > 0 && display.areaCellHeight > 0;
            cellWidth = sized ? width / columns : area ? display.areaCellWidth : DEFAULT_CELL_WIDTH;
            cellHeight = sized ? height / rows : area ? display.areaCellHeight : DEFAULT_CELL_HEIGHT;
        }
        display.pixels = display.graphics == TerminalGraphics::Sixel
                             ? layoutSixel(screenColumns(), pictureRows, cellWidth, cellHeight, display.mostWidth,
                                           display.mostHeight)
                             : layoutPixels(screenColumns(), pictureRows, cellWidth, cellHeight);
    }
    display.cleared = true;
    display.pictureDirty = true;
}

// The status line's text: the help card, or the status and the notice.
std::string statusText(Ticks nowMs) {
    if (display.config.program == nullptr) return "";
    const Ticks ticksPerMs = clockRates.ticksPerMs != 0 ? clockRates.ticksPerMs : 1;
    const Ticks now = nowMs * ticksPerMs;
    const Ticks silentFor = inputSeen() && now > silentSince() ? now - silentSince() : 0;
    const LevelView level = {currentGain(), gainIsAutomatic(), inputSeen(), silentFor / ticksPerMs};
    composeOsd(nowMs, display.config.program(), level, display.osd);
    // The notice (the latest message, a hint) first, as the line may be too
    // short for all; the window's columns of spaces squeezed to one.
    std::string text;
    const OsdLines* kinds[] = {&display.osd.help, &display.osd.notice, &display.osd.status};
    for (const OsdLines* lines : kinds) {
        if (lines->count == 0 || lines->opacity == 0) continue;
        for (int i = 0; i < lines->count; ++i) {
            if (!text.empty()) text += STATUS_SEPARATOR;
            for (const char* c = lines->lines[i]; *c != '\0'; ++c) {
                if (*c != ' ' || text.empty() || text.back() != ' ') text += *c;
            }
        }
        if (lines == &display.osd.help) break; // the card alone while it is shown
    }
    return text;
}

void composeWanted(Ticks nowMs) {
    const int columns = screenColumns(), rows = screenRows();
    const CellLayout& l = display.layout;
    // The cells blank but for the picture's, at the size now (an image's are blank under it).
    if (display.pictureDirty) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) wanted[r * columns + c] = BLANK_CELL;
        }
    }
    if (display.pictureDirty && display.graphics == TerminalGraphics::Cells) {
        convertFrame(framePixels, dacRegisters, l, display.config.style, display.depth, picture);
        for (int r = 0; r < l.height; ++r) {
            Cell* row = wanted + (l.top + r) * columns + l.left;
            for (int c = 0; c < l.width; ++c) row[c] = picture[r * l.width + c];
        }
    }
    if (rows < 2) return;
    const std::string text = statusText(nowMs);
    Cell* status = wanted + (rows - 1) * columns;
    for (int c = 0; c < columns; ++c) {
        const bool inText = static_cast<size_t>(c) < text.size();
        const uint32_t glyph = inText ? static_cast<uint8_t>(text[static_cast<size_t>(c)]) : uint32_t{' '};
        status[c] = {glyph, DEFAULT_COLOUR, DEFAULT_COLOUR};
    }
}

void terminalGone() {
    display.lost = true;
    // As the hang-up signal does: the run ends through the program's Esc.
    requestStop(SIGHUP);
}

void sendQuit() {
    if (display.quitSent) return;
    display.quitSent = true;
    pushKeyByte(ESC);
}

void takeKey(const TerminalKey& key, Ticks nowMs) {
    if (key.kind == TerminalKey::Kind::Ignored) return;
    if (key.kind == TerminalKey::Kind::Text) {
        if (key.text == 'q') {
            sendQuit();
            return;
        }
        pushKeyByte(key.text);
        osdShowStatus(nowMs);
        return;
    }
    if (key.keyCode == 'c' && key.modifiers == KEY_MOD_LCTRL) {
        requestStop(SIGINT);
        return;
    }
    const DosKey dos = translateKeyDown(key.keyCode, key.modifiers);
    switch (dos.windowKey) {
    case WindowKey::Help: osdToggleHelp(); return;
    case WindowKey::GainUp:
    case WindowKey::GainDown: {
        stepGain(gainStepOf(dos.windowKey));
        char gain[32];
        formatGain(currentGain(), gainIsAutomatic(), gain, sizeof gain);
        osdShowMessage((std::string("gain ") + gain).c_str(), nowMs);
        osdShowStatus(nowMs);
        return;
    }
    case WindowKey::LookBack:
    case WindowKey::LookOn:
        if (display.config.changeLook != nullptr) {
            const std::string name = display.config.changeLook(dos.windowKey == WindowKey::LookOn ? 1 : -1);
            osdShowMessage(("look " + name).c_str(), nowMs);
        }
        return;
    case WindowKey::Screenshot:
        if (display.config.screenshot != nullptr) display.config.screenshot();
        return;
    case WindowKey::ToggleFullscreen: return; // the terminal's own business
    case WindowKey::None: break;
    }
    if (dos.count != 0) {
        pushKey(dos.bytes, dos.count);
        osdShowStatus(nowMs);
    }
}

// The frame as an image at its place, in one synchronised update.
void appendImage(std::string& out) {
    const PixelLayout& p = display.pixels;
    char move[48]; // room for any two ints
    std::snprintf(move, sizeof move, "\x1b[?2026h\x1b[0m\x1b[%d;%dH", p.top + 1, p.left + 1);
    out += move;
    if (display.graphics == TerminalGraphics::Kitty) {
        appendKittyImage(framePixels, dacRegisters, p.columns, p.rows, out);
        return;
    }
    scaled.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    scaleFrame(framePixels, dacRegisters, p.width, p.height, scaled.data());
    appendSixel(scaled.data(), dacRegisters, p.width, p.height, out);
}

// The numbers of an answer ("4;780;1200"), at most `most` of them (each
// held at a million): how many there are; -1 for more than `most`.
int readNumbers(const std::string& text, int* numbers, int most) {
    if (text.empty()) return 0;
    int count = 0;
    size_t at = 0;
    for (;;) {
        if (count == most) return -1;
        int value = 0;
        for (; at < text.size() && text[at] != ';'; ++at) {
            value = value * 10 + (text[at] - '0');
            if (value > MOST_ANSWER_NUMBER) value = MOST_ANSWER_NUMBER;
        }
        numbers[count++] = value;
        if (at == text.size()) return count;
        ++at; // the ';'
    }
}

// Whether the environment rules images out.
bool noImagesHere() {
    const char* term = std::getenv("TERM");
    const std::string name = term != nullptr ? term : "";
    // The Linux console shows neither; tmux and screen pass no images on by default.
    return name == "linux" || name.rfind("screen", 0) == 0 || name.rfind("tmux", 0) == 0 || std::getenv("TMUX");
}

// Asks the terminal what it shows (when the environment does not rule it
// out) and, for images, the sizes of its pixels; `wanted` chosen, only the sizes.
TerminalGraphics askGraphics(TerminalGraphics wanted) {
    display.cellWidth = display.cellHeight = 0;
    display.areaCellWidth = display.areaCellHeight = 0;
    display.mostWidth = display.mostHeight = 0;
    if (wanted == TerminalGraphics::Cells) return wanted;
    if (wanted == TerminalGraphics::Detect && noImagesHere()) return TerminalGraphics::Cells;
    const TerminalAnswers answers = answersFromReply(askTerminal(DETECT_QUERY, DETECT_WAIT_MS));
    display.cellWidth = answers.cellWidth;
    display.cellHeight = answers.cellHeight;
    // The text area's cells as they are now (a later size changes the area, not the cells).
    int columns = 0, rows = 0;
    terminalSize(columns, rows);
    if (answers.areaWidth >= columns && answers.areaHeight >= rows) {
        display.areaCellWidth = answers.areaWidth / columns;
        display.areaCellHeight = answers.areaHeight / rows;
    }
    display.mostWidth = answers.mostWidth;
    display.mostHeight = answers.mostHeight;
    return wanted == TerminalGraphics::Detect ? answers.graphics : wanted;
}

// What standard error said meanwhile, on the status line: the last line.
void showErrorLines(Ticks nowMs) {
    const std::string lines = takeErrorLines();
    if (lines.empty()) return;
    const size_t end = lines.size() - 1; // the last line's newline
    const size_t start = lines.rfind('\n', end - (end > 0 ? 1 : 0));
    std::string last = lines.substr(start == std::string::npos || end == 0 ? 0 : start + 1, end);
    last = last.substr(0, last.find('\n'));
    for (char& c : last) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    osdShowMessage(last.c_str(), nowMs);
}

} // namespace

TerminalAnswers answersFromReply(const std::string& reply) {
    TerminalAnswers a;
    // Each answer: ESC [ (and ? for some) numbers, ';' between them, a final letter.
    for (size_t at = reply.find("\x1b["); at != std::string::npos; at = reply.find("\x1b[", at + 1)) {
        size_t end = at + 2;
        const bool ask = end < reply.size() && reply[end] == '?';
        if (ask) ++end;
        const size_t first = end;
        while (end < reply.size() && ((reply[end] >= '0' && reply[end] <= '9') || reply[end] == ';')) ++end;
        if (end >= reply.size()) break; // cut short
        const std::string numbers = reply.substr(first, end - first);
        const char final = reply[end];
        int n[4] = {0, 0, 0, 0};
        const int count = readNumbers(numbers, n, 4);
        if (!ask && final == 't' && count == 3 && n[1] > 0 && n[2] > 0 && (n[0] == 4 || n[0] == 6)) {
            (n[0] == 4 ? a.areaHeight : a.cellHeight) = n[1];
            (n[0] == 4 ? a.areaWidth : a.cellWidth) = n[2];
        } else if (ask && final == 'S' && count == 4 && n[0] == 2 && n[1] == 0 && n[2] > 0 && n[3] > 0) {
            a.mostWidth = n[2];
            a.mostHeight = n[3];
        } else if (ask && final == 'c' && a.graphics == TerminalGraphics::Cells) {
            // The attributes: 4 among them is sixel.
            if ((";" + numbers + ";").find(";4;") != std::string::npos) a.graphics = TerminalGraphics::Sixel;
        }
    }
    if (reply.find("\x1b_Gi=31;OK") != std::string::npos) a.graphics = TerminalGraphics::Kitty;
    return a;
}

ColourDepth colourDepthFromEnvironment() {
    const char* value = std::getenv("COLORTERM");
    if (value != nullptr && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0)) {
        return ColourDepth::TrueColour;
    }
    return ColourDepth::Palette256;
}

bool openTerminalDisplay(const TerminalConfig& config, char* reason, size_t reasonSize) {
    if (display.open) return true;
    if (!startTerminalSession(reason, reasonSize)) return false;
    display.open = true;
    display.lost = false;
    display.config = config;
    display.depth = colourDepthFromEnvironment();
    display.pendingCount = 0;
    display.quitSent = false;
    display.written = false;
    display.byteCredit = 0;
    display.creditMs = 0;
    display.dacSeen = dacChanges - 1;
    display.graphics = askGraphics(config.graphics);
    takeNewSize();
    return true;
}

void closeTerminalDisplay() {
    if (!display.open) return;
    if (display.graphics == TerminalGraphics::Kitty) {
        display.out.clear();
        appendKittyClear(display.out);
        writeTerminal(display.out);
    }
    endTerminalSession();
    display.open = false;
}

bool terminalDisplayOpen() { return display.open; }

bool terminalLost() { return display.lost; }

void presentTerminalFrame(Ticks nowMs) {
    if (!display.open || display.lost) return;
    showErrorLines(nowMs);
    if (terminalResized()) takeNewSize();
    const int64_t mostCredit = TERMINAL_BYTES_PER_SECOND / 10;
    display.byteCredit += static_cast<int64_t>(nowMs - display.creditMs) * TERMINAL_BYTES_PER_SECOND / 1000;
    if (display.byteCredit > mostCredit) display.byteCredit = mostCredit;
    display.creditMs = nowMs;
    const bool cells = display.graphics == TerminalGraphics::Cells;
    const Ticks frameMs = cells ? TERMINAL_FRAME_MS : TERMINAL_IMAGE_FRAME_MS;
    if (!display.cleared && display.written && nowMs - display.lastWriteMs < frameMs) return;
    if (!display.cleared && cells && display.byteCredit < 0) return;
    if (!display.cleared && !terminalReadyForOutput()) return;
    if (anyGroupWritten() || dacChanges != display.dacSeen) {
        std::memset(frameGroupsWritten, 0, sizeof frameGroupsWritten);
        display.dacSeen = dacChanges;
        display.pictureDirty = true;
    }
    const bool imageDue = display.pictureDirty;
    composeWanted(nowMs);
    display.pictureDirty = false;
    display.out.clear();
    if (display.cleared && display.graphics == TerminalGraphics::Kitty) appendKittyClear(display.out);
    if (display.cleared) display.out += "\x1b[0m\x1b[2J";
    display.cleared = false;
    const bool image = display.graphics != TerminalGraphics::Cells && imageDue && display.pixels.width > 0;
    if (image) appendImage(display.out);
    writeScreenChanges(wanted, display.depth, display.out);
    if (image && display.out.compare(display.out.size() - 8, 8, "\x1b[?2026l") != 0) display.out += "\x1b[?2026l";
    if (display.out.empty()) return;
    display.written = true;
    display.lastWriteMs = nowMs;
    if (cells) display.byteCredit -= static_cast<int64_t>(display.out.size());
    if (!writeTerminal(display.out)) terminalGone();
}

void pumpTerminalKeys(Ticks nowMs) {
    if (!display.open || display.lost) return;
    const int n =
        readTerminalInput(display.pending + display.pendingCount, sizeof display.pending - display.pendingCount);
    if (n < 0) {
        terminalGone();
        return;
    }
    if (n > 0) {
        display.pendingCount += static_cast<size_t>(n);
        display.lastByteMs = nowMs;
    }
    const bool noMore =
        nowMs - display.lastByteMs >= static_cast<Ticks>(ESC_WAIT_MS) || display.pendingCount == sizeof display.pending;
    size_t at = 0;
    while (at < display.pendingCount) {
        TerminalKey key = {};
        const size_t used = decodeTerminalKey(display.pending + at, display.pendingCount - at, noMore, key);
        if (used == 0) break;
        takeKey(key, nowMs);
        at += used;
    }
    std::memmove(display.pending, display.pending + at, display.pendingCount - at);
    display.pendingCount -= at;
}
