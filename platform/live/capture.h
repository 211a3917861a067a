// Sound from a capture back-end, behind the live input's front door: the
// back-end chosen in one place (chooseCaptureBackends), the capture policy
// driven on the program's thread, the captured sound kept for a recording.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/capture_backend.h"
#include "platform/machine/clock.h"

// Which back-end captures, as --capture, the setting or KALEIDO_CAPTURE says
// (empty: auto).
enum class CaptureChoice { Auto, Sdl, Pulse, PipeWire };
// The choice a name gives; false when it names none.
bool parseCaptureChoice(const std::string& name, CaptureChoice& choice);
// The choice in force: `given` (from the command line or the settings file)
// when not empty, else KALEIDO_CAPTURE, else auto.
CaptureChoice captureChoiceFrom(const std::string& given);
// The back-ends to try, in order, for a choice (SDL's audio is up). Never empty.
std::vector<const CaptureBackend*> chooseCaptureBackends(CaptureChoice choice);

// Opens `device` (empty: the default device, or with `monitor` what the
// default output plays) on the first of `backends` that opens, and makes it
// the audio source. False with the reason.
bool startCapture(const std::vector<const CaptureBackend*>& backends, const std::string& device, bool monitor,
                  std::string& reason);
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
