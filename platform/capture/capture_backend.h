// One capture back-end as the live machine sees it: a small table of what it
// can do. Each back-end is one file (the live machine's capture_*.cpp) and
// one table; the live capture (capture.h) chooses among them in one place.
//
// A back-end delivers sound one of two ways. A pushing one (SDL's callback)
// hands each period to `arrived` on its own thread as it comes. A looked-at
// one (a sound server's stream read on the program's thread) keeps what came
// until the program looks; the capture policy's timeline is then fed by the
// looks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/device_match.h"
#include "platform/machine/clock.h"

// What a capture is opened for.
struct CaptureRequest {
    std::string device; // the device by its listed name; empty: the default (or the monitor)
    bool monitor = false;
    // Pushing back-ends: a period came (16-bit mono), at `arrival` (the audio thread's ticks).
    void (*arrived)(const int16_t* samples, size_t count, Ticks arrival) = nullptr;
};

// What it opened.
struct CaptureFormat {
    uint32_t rateHz = 0;
    uint32_t periodSamples = 0;
};

struct CaptureBackend {
    const char* name; // as --capture names it
    bool looks;       // looked at on the program's thread (else it pushes)
    // Opens within the sound server's time limit (or until a stop request).
    // False with the reason; nothing is left open then.
    bool (*open)(const CaptureRequest& request, CaptureFormat& format, std::string& reason);
    void (*close)();
    bool (*isOpen)();
    // The device or the server went away.
    bool (*stopped)();
    // Looked-at back-ends: hands what came, in order, to `take` without
    // waiting; how many samples. Pushing ones: null.
    size_t (*look)(void (*take)(const int16_t* samples, size_t count));
    // Waits until `until` (machine ticks) at most, or until `ready` says a
    // sample came.
    void (*waitForSound)(bool (*ready)(), Ticks until);
    // What can be captured: the devices (monitors included), and for a
    // back-end that sees them, the applications that play.
    std::vector<CaptureDevice> (*devices)();
    // The capture device that captures what the default output plays; empty
    // when the back-end cannot name it.
    std::string (*monitorDevice)();
};
