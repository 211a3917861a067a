// The browser machine: the page's clock, canvas, keys and sound input.
#pragma once
#include <string>

#include "platform/machine/machine.h"

extern const MachineOps webMachine;

// Starts the sound input the page opened (its sample rate in the environment
// as KALEIDO_INPUT_RATE). Without one, returns false with the page's reason
// (KALEIDO_INPUT_ERROR); the DSP is then absent.
bool startWebInput(std::string& reason);

// The sample the input gives next, wide (for the level stage, which then
// reads it in place of the card sample).
int16_t readWebWide();

// The window's display, as text for the page: what the input is, and whether
// it is a capture (the no-sound hint is for those).
void startWebDisplay(const char* inputName, bool capturing);

// Deterministic runs: every frame of the headless machine passes here, and
// now and then the page gets a turn to show how far the run is.
void webHeadlessFrame(uint64_t frame);
