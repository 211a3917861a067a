// Changing the look while the program runs: by --cycle on the clock (and by
// the window's keys).
#pragma once
#include <cstdint>
#include <string>

// The look `name` at once: the three palettes read again from it, and the
// screen recoloured where the current mode stands, without restarting the
// mode or clearing the trail. false, nothing changed, when there is no such look.
bool changeLook(const std::string& name);

// The next (steps 1) or previous (-1) look after the current one, in the
// order --list-looks gives; its name.
std::string changeLookBy(int steps);

// The next look after every `framesPerLook` frames shown (headless, on the
// virtual clock; live, as frames are presented). 0: no cycle.
void startLookCycle(uint64_t framesPerLook);
