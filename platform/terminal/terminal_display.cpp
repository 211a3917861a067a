// The live machine's display in a text terminal (terminal_display.h).
//
// A frame is converted only when the frame buffer or the DAC changed since
// the last one written; the writer then sends only the cells that differ.
// A frame is written only once the terminal has taken the one before, so a
// slow terminal (or a slow link) sees fewer frames rather than a growing
// queue of old ones; and at most every other frame, as drawing an update is
// the terminal's main cost and the figure's motion needs no more.
#include "platform/terminal/terminal_display.h"

#include <csignal>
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
// The least time between two frames written: about 30 a second, which the
// figure's motion needs, while the terminal's own drawing of each update is
// what a frame costs.
// (Frames come every 16 or 17 ms: every other one is written.)
constexpr Ticks TERMINAL_FRAME_MS = 30;
// A cell's pixels when the terminal does not say.
constexpr int DEFAULT_CELL_WIDTH = 10;
constexpr int DEFAULT_CELL_HEIGHT = 20;
// How long the detection waits for the terminal's answers.
constexpr int DETECT_WAIT_MS = 250;
// kitty's graphics query, the text area in pixels, the primary device attributes.
constexpr const char* DETECT_QUERY = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[14t\x1b[c";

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
    int areaWidth = 0, areaHeight = 0; // the text area in pixels, as the terminal said it
    bool cleared = false;              // the screen must be cleared before the next frame
    bool pictureDirty = true;          // the frame buffer or the DAC changed since the cells were made
    uint32_t dacSeen = 0;
    uint8_t pending[KEY_BYTES]; // key bytes not yet decoded
    size_t pendingCount = 0;
    Ticks lastByteMs = 0;
    Ticks lastWriteMs = 0;
    bool written = false; // a frame was written since the session began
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
        // A cell's pixels as the terminal's size says, or as it answered, or a common size.
        int width = 0, height = 0;
        terminalPixelSize(width, height);
        if (width <= 0 || height <= 0) {
            width = display.areaWidth;
            height = display.areaHeight;
        }
        int cellWidth = columns > 0 && width >= columns ? width / columns : DEFAULT_CELL_WIDTH;
        int cellHeight = rows > 0 && height >= rows ? height / rows : DEFAULT_CELL_HEIGHT;
        display.pixels = layoutPixels(screenColumns(), pictureRows, cellWidth, cellHeight);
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
    if (display.pictureDirty && display.graphics == TerminalGraphics::Cells) {
        convertFrame(framePixels, dacRegisters, l, display.config.style, display.depth, picture);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) wanted[r * columns + c] = BLANK_CELL;
        }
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
    case WindowKey::ToggleFullscreen:
    case WindowKey::Screenshot: return; // the terminal's own business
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

// Asks the terminal what it shows (when the environment does not rule it out).
TerminalGraphics detectGraphics() {
    const char* term = std::getenv("TERM");
    const std::string name = term != nullptr ? term : "";
    // The Linux console shows neither; tmux and screen pass no images on by default.
    if (name == "linux" || name.rfind("screen", 0) == 0 || name.rfind("tmux", 0) == 0 || std::getenv("TMUX")) {
        return TerminalGraphics::Cells;
    }
    const std::string reply = askTerminal(DETECT_QUERY, DETECT_WAIT_MS);
    return graphicsFromReply(reply, display.areaWidth, display.areaHeight);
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

TerminalGraphics graphicsFromReply(const std::string& reply, int& areaWidth, int& areaHeight) {
    const size_t area = reply.find("\x1b[4;");
    if (area != std::string::npos) {
        int height = 0, width = 0;
        if (std::sscanf(reply.c_str() + area, "\x1b[4;%d;%dt", &height, &width) == 2 && width > 0 && height > 0) {
            areaWidth = width;
            areaHeight = height;
        }
    }
    if (reply.find("\x1b_Gi=31;OK") != std::string::npos) return TerminalGraphics::Kitty;
    const size_t start = reply.find("\x1b[?");
    const size_t end = start == std::string::npos ? start : reply.find('c', start);
    if (end == std::string::npos) return TerminalGraphics::Cells;
    // The attributes, ';' between them: 4 among them is sixel.
    const std::string attributes = ";" + reply.substr(start + 3, end - start - 3) + ";";
    return attributes.find(";4;") != std::string::npos ? TerminalGraphics::Sixel : TerminalGraphics::Cells;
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
    display.dacSeen = dacChanges - 1;
    display.areaWidth = display.areaHeight = 0;
    display.graphics = config.graphics == TerminalGraphics::Detect ? detectGraphics() : config.graphics;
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
    if (!display.cleared && display.written && nowMs - display.lastWriteMs < TERMINAL_FRAME_MS) return;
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
