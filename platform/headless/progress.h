// A progress line for long headless renders, on standard error when it is a terminal.
#pragma once
#include <cstdint>

// Starts the line when it is wanted: headless, standard error a terminal, no
// --quiet. Whether the input is long enough is known after the first second
// of it; shorter runs never show anything. Installs a frame sink in front of
// the one already there (call it after startRecording), so nothing costs
// anything when no line is shown.
void startProgress();

// Clears the line; call before shut-down prints anything.
void finishProgress();
