// An audio file played in real time (SDL2) and sampled as it is heard,
// behind the live input's front door.
#pragma once
#include <string>

#include "platform/machine/clock.h"

// Opens `path`, plays it on the default output (silently on the clock when
// there is none; a warning says so unless `quiet`) and makes it the audio
// source. False with the reason when the file cannot be read.
bool startPlayback(const std::string& path, bool quiet, std::string& reason);
void stopPlayback();
// The source's sample as the level stage reads it: 16-bit, before the card's conversion.
int16_t playbackWideSample();
// When the last sample was read, by the clock.
Ticks playbackSampleTime();
// Whether the file's first frame has been heard (false before the first
// sample is read).
bool playbackHeard();
