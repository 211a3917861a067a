// The machine's parts in use: which machine runs, what the DSP samples, who
// takes the frames, and the stop request that the signal handlers raise.
#include "platform/machine/machine.h"

#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"

const MachineOps* machine = nullptr;
const AudioSourceOps* audioSource = nullptr;
FrameSink frameSink = nullptr;
volatile std::sig_atomic_t stopRequested = 0;
