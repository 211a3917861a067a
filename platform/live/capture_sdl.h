// Sound from a capture device (SDL2), behind the live input's front door.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/clock.h"

// Opens `device` (empty: the default device) and makes it the audio source.
// SDL's audio subsystem must be up. False with the reason.
bool startCapture(const std::string& device, std::string& reason);
void stopCapture();

// The source's sample as the level stage reads it: 16-bit, before the card's conversion.
int16_t captureWideSample();
// When the last sample was read, by the time the capture went by (within a
// few microseconds of the clock).
Ticks captureSampleTime();

// The rate the device captures at; 0 when none is open.
uint32_t captureRateHz();
// From now on the captured sound (16-bit) is kept for takeCapturedSound.
void keepCapturedSound();
// How many kept samples wait to be taken.
size_t capturedSoundWaiting();
// Moves up to `room` of the kept samples, in order, into `out`; how many.
size_t takeCapturedSound(int16_t* out, size_t room);

// The capture devices SDL lists (monitors included).
std::vector<std::string> captureDeviceNames();
// SDL's default device of one direction, by name; empty when it cannot say.
std::string defaultDeviceName(bool capture);
