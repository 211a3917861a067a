// Sound from a PipeWire graph through its own client library, read on the
// program's own thread (pw_loop iterated as the PulseAudio back-end runs its
// loop): sources, the monitors of sinks, and applications that are playing,
// one of them captured alone by linking our stream to its output. No SDL.
#pragma once
#include "platform/capture/capture_backend.h"

extern const CaptureBackend PIPEWIRE_CAPTURE;

// Whether a PipeWire daemon answers within `limitMs`.
bool pipewireAnswers(int limitMs);
