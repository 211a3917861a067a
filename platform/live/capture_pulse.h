// Sound from a PulseAudio server (or PipeWire's pulse service), read on the
// program's own thread: no audio thread of ours or SDL's wakes for each of
// the server's fragments. What has come waits in the connection until the
// program looks (drainPulseCapture), which it does when it has read all it
// took before; only a sample that is due and has not come is waited for on
// the connection itself (waitForPulseSound).
//
// The device is named as SDL lists it (a source's description; empty: the
// default source, which PULSE_SOURCE may name). No SDL here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/capture/capture_backend.h"

// The back-end's table: the calls below, the devices as SDL lists them.
extern const CaptureBackend PULSE_CAPTURE;

// Connects and starts a 16-bit mono record stream at the source's own rate,
// in fragments of `fragmentSamples`, within `limitMs` (or until a stop
// request). False with the reason; nothing is left open then.
bool openPulseCapture(const std::string& device, uint32_t fragmentSamples, int limitMs, std::string& reason);
void closePulseCapture();
bool pulseCaptureOpen();
// The rate the stream captures at (valid while open).
uint32_t pulseCaptureRate();
// The server or the stream went away.
bool pulseCaptureFailed();

// Hands everything that has come, in order, to `take` without waiting; holes
// in the stream come as silence. How many samples came.
size_t drainPulseCapture(void (*take)(const int16_t* samples, size_t count));
// Waits at most `timeoutNs` for something from the server (sound, or news of
// the stream); drainPulseCapture then takes it.
void waitForPulseSound(uint64_t timeoutNs);
