// A progress line for long headless renders, on standard error when it is a terminal.
#pragma once
#include <cstdint>

// Inputs up to this long finish before a progress line would be worth reading.
constexpr double PROGRESS_MIN_INPUT_SECONDS = 5.0;

// Starts the line when it is wanted: headless, standard error a terminal, no
// --quiet. Whether the input is long enough is known after the first second
// of it; shorter runs never show anything. Installs a frame sink in front of
// the one already there (call it after startRecording), so nothing costs
// anything when no line is shown.
void startProgress();

// Clears the line; call before shut-down prints anything.
void finishProgress();

// The text of the line, for a run `fraction` (0..1) done, at `speed` times
// real time, with `frames` taken and `secondsLeft` to go (negative: unknown).
// Returns its length without the terminating zero.
int formatProgressLine(char* out, int size, double fraction, uint64_t frames, double speed, double secondsLeft);
