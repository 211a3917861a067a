// A progress line for long headless renders, on standard error when it is a terminal.
#pragma once
#include <cstdint>

// What the line needs of the command line, handed over at start-up.
struct ProgressConfig {
    bool headless = false;
    bool quiet = false;      // --quiet
    int64_t frameLimit = -1; // --frames N (-1: no limit)
};

// Starts the line when it is wanted: headless, standard error a terminal, no
// --quiet. Whether the input is long enough is known after the first second
// of it; shorter runs never show anything. Installs a frame sink in front of
// the one already there (call it after startRecording), so nothing costs
// anything when no line is shown.
void startProgress(const ProgressConfig& config);

// Clears the line; call before shut-down prints anything.
void finishProgress();
