// The machine's parts in use: which machine runs, what the DSP samples, who
// takes the frames, and the stop request that the signal handlers raise.
#include "platform/machine/machine.h"

#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/work_place.h"

const MachineOps* machine = nullptr;
const AudioSourceOps* audioSource = nullptr;
FrameSink frameSink = nullptr;
void (*screenshotTaken)(const char* path) = nullptr;
void (*soundPassed)(const int16_t* samples, size_t count) = nullptr;
volatile std::sig_atomic_t stopRequested = 0;
uint64_t workPlace = 0;
void (*workPlaceReached)() = nullptr;
