// The terminal while the program draws in it: raw mode (no echo, no line
// editing, no signals from the keyboard), the alternate screen and a hidden
// cursor; and given back exactly as it was (its termios, the cursor, the
// screen) when the session ends, whether by the program's own shut-down, an
// exit, or a signal that ends the process (through the stop handlers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Whether standard output is a terminal the program can draw in (and so
// take keys from: standard input, or the terminal itself when standard
// input is something else).
bool terminalOnStandardOutput();

// Starts the session on standard output. False with the reason when it is
// no terminal or its modes cannot be set; nothing is changed then.
bool startTerminalSession(char* reason, size_t reasonSize);
// While a session runs, standard error, when it is the same terminal, goes
// to the session (takeErrorLines) and is said again on the terminal once it
// is given back.
// Gives the terminal back; harmless when no session runs.
void endTerminalSession();
bool terminalSessionActive();

// The terminal's size in cells (80 x 24 when it does not say).
void terminalSize(int& columns, int& rows);
// Whether the size changed (SIGWINCH) since the last call.
bool terminalResized();

// Reads the key bytes waiting, never waits. Returns how many (0: none);
// -1 once the terminal is gone (hung up, closed).
int readTerminalInput(uint8_t* bytes, size_t room);

// Whether the terminal has taken all that was written before (what it had
// no room for is written as it makes room): a frame is only written then, so
// output never queues up behind a slow terminal. Never waits.
bool terminalReadyForOutput();
// Writes `bytes`, the rest later as the terminal makes room; never waits.
// False when the terminal is gone.
bool writeTerminal(const std::string& bytes);

// The whole lines standard error was told since the last call (none when it
// is not the session's terminal). Never waits.
std::string takeErrorLines();

// Writes `query` and reads what the terminal answers, up to and with its
// reply to the primary device attributes (ESC [ c, which the query should
// end with) or until `waitMs` passes: a terminal that says nothing costs the
// wait, never more.
std::string askTerminal(const std::string& query, int waitMs);
// The terminal's text area in pixels, as its size says (0 x 0 when it does not).
void terminalPixelSize(int& width, int& height);
