// SDL2's capture: the default device, a named one, or the monitor of the
// default output, its periods pushed by SDL's audio thread.
#pragma once
#include "platform/capture/capture_backend.h"

extern const CaptureBackend SDL_CAPTURE;

// SDL's audio driver is its dummy one, which "captures" endless silence from no device.
bool sdlAudioIsDummy();
// SDL's audio driver is PulseAudio's (a PulseAudio server, or PipeWire's pulse service).
bool sdlAudioIsPulse();
