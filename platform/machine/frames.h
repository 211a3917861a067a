// Frames as the display shows them: every frame, in order, to whoever records.
#pragma once
#include <cstddef>
#include <cstdint>

// Called with the frame number for every frame shown: headless when the clock
// first moves past the frame's start, live when it is presented. The frame is
// framePixels through dacRegisters as they stand at the call.
using FrameSink = void (*)(uint64_t frame);
extern FrameSink frameSink;

// For sessions: told of each screenshot written of the frame last shown, and
// of the captured sound as the live machine passes it on with each frame.
// Null: nobody.
extern void (*screenshotTaken)(const char* path);
extern void (*soundPassed)(const int16_t* samples, size_t count);
