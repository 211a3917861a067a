// Fuzzes the audio input with arbitrary file contents, read from memory.
//
// Each input is opened as the headless machine opens its file and read as
// the clock reads it: once every frame in order, and once with gaps (after a
// wait the clock skips ahead, so the file is read forward with seeks or
// skipped blocks). A file that says it holds more than it does, or nothing
// about its length (an Ogg cut short), must end where it ends, never go back,
// and never yield a sample past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/headless/headless_machine.h"
#include "platform/machine/clock.h"
#include "platform/media/audio_file.h"

namespace {

// Bounds the work per input: a header may promise any number of frames.
constexpr uint64_t MAX_FRAMES_READ = 1u << 20;
// A gap between reads as after a wait for the retrace (about 1/60 s at 48 kHz).
constexpr uint64_t SKIP_FRAMES = 797;

void readThrough(const uint8_t* data, size_t size, uint64_t stride) {
    AudioFile file;
    std::string error;
    if (!file.openMemory(data, size, error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (file.rateHz() < 1000 || file.channels() < 1) std::abort();
    const uint64_t promised = file.frames();
    // The headless clock's frame limit from that length: an unknown or huge
    // length limits nothing, and the arithmetic never overflows or spins.
    const uint64_t limit = framesWithinInput(promised, 10);
    if (!file.lengthKnown() && (promised != AudioFile::UNKNOWN_FRAMES || limit != NO_FRAME)) std::abort();
    if (limit == 0) std::abort();
    uint64_t n = 0;
    uint64_t reads = 0;
    uint8_t sample = 0;
    while (reads < MAX_FRAMES_READ && file.sampleAt(n, sample)) {
        ++reads;
        n += stride;
    }
    // The length only ever shrinks to where the file really ended.
    if (file.frames() > promised) std::abort();
    if (reads < MAX_FRAMES_READ) {
        if (file.frames() > n) std::abort();
        if (file.sampleAt(n, sample)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readThrough(data, size, 1);
    readThrough(data, size, SKIP_FRAMES);
    return 0;
}
