// The live machine's audio input and devices (SDL2).
#pragma once
#include <string>

// Opens the input that options name: the --input file played in real time,
// the monitor of the default output, a named capture device, or the default
// capture device. On failure returns false with the reason (one line); the
// DSP is then absent.
bool startLiveAudio(std::string& reason);
void stopLiveAudio();

// The SDL in use and the one built against ("SDL 2.26.5 (built with 2.26.5)").
std::string sdlVersion();

// --list-devices: prints the capture devices, one per line. Returns the exit status.
int listCaptureDevices();

// Extra members for the --stats line (",\"latency_ms\":{...}" live; empty headless).
std::string liveStatsJson();
// The audio half's members of it (",\"latency_ms\":{...}"), empty when it has none.
std::string liveAudioStatsJson();

// Shared by the live display and the live audio.
#include "platform/machine/clock.h"

// Wakes the machine if it is waiting in liveWaitFor (safe from any thread,
// e.g. an audio callback).
void liveWake();

// Waits until ready() is true or the clock reaches `deadline`, presenting the
// frames that fall due and handling window events meanwhile. Returns ready().
// Sleeps on a condition variable; never spins.
bool liveWaitFor(bool (*ready)(), Ticks deadline);

// Sets the SDL hints that both halves want (application and stream names,
// no SDL signal handlers) before either initialises SDL.
void setLiveSdlHints();
