// Frames as the display shows them: every frame, in order, to whoever records.
#pragma once
#include <cstdint>

// Called with the frame number for every frame shown: headless when the clock
// first moves past the frame's start, live when it is presented. The frame is
// framePixels through dacRegisters as they stand at the call.
using FrameSink = void (*)(uint64_t frame);
extern FrameSink frameSink;
