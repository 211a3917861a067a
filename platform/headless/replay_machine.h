// The replay machine: the headless machine fed by a session that a live run
// wrote, so that the program draws the frames the window showed.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/session/session_file.h"

// Takes the session (read whole beforehand) and makes the replay the
// machine, its values the audio source and its map files the only ones.
void startReplay(Session&& session);

// The captured sound the session holds, and its rate (0: none).
uint32_t replaySoundRateHz();
// Hands the recorder the sound not yet handed with a frame (at shut-down).
void passRemainingReplaySound();

extern const MachineOps replayMachine;
