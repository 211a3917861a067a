// --record-session: taps on the machine's seams that write what the program
// was given, and where in its work, to the session.
//
// The taps only look: the values, keys and frames go on to the program and
// the recorder exactly as without them.
#include "platform/session/session_recording.h"

#include <vector>

#include "platform/devices/key_buffer.h"
#include "platform/dos/map_files.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/work_place.h"
#include "platform/session/session_file.h"

namespace {

// A block at least every second of frames: a crash loses at most that.
constexpr uint64_t FRAMES_PER_BLOCK = 60;

struct SessionRecording {
    SessionWriter writer;
    const AudioSourceOps* source = nullptr; // what the conversions read
    FrameSink nextSink = nullptr;           // who takes the frames after us
    uint64_t lastFrame = 0;
    uint64_t framesInBlock = 0;
};

SessionRecording rec;

uint8_t convertRecorded() {
    const uint8_t value = rec.source->convert();
    rec.writer.addSample(value);
    return value;
}

const AudioSourceOps recordedSource = {convertRecorded};

void keyTaken(uint8_t byte, bool stop) {
    if (stop) {
        rec.writer.addStop(workPlace);
    } else {
        rec.writer.addKey(workPlace, byte);
    }
}

void frameShown(uint64_t frame) {
    rec.writer.addFrame(workPlace, frame, machine->now());
    rec.lastFrame = frame;
    if (++rec.framesInBlock == FRAMES_PER_BLOCK) {
        rec.framesInBlock = 0;
        rec.writer.flush();
    }
    if (rec.nextSink != nullptr) rec.nextSink(frame);
}

void shotTaken(const char* path) { rec.writer.addShot(rec.lastFrame, path); }

void soundTaken(const int16_t* samples, size_t count) { rec.writer.addSound(samples, count); }

// The whole file, and the position back at its start for the program.
void mapOpened(const char* name, std::FILE* file) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::clearerr(file);
    std::rewind(file);
    rec.writer.addMap(name, bytes.data(), bytes.size());
}

} // namespace

bool startSessionRecording(const std::string& path, uint32_t soundRateHz, std::string& error) {
    if (!rec.writer.open(path, error)) return false;
    rec.writer.setSoundRate(soundRateHz);
    if (audioSource != nullptr) {
        rec.source = audioSource;
        audioSource = &recordedSource;
    }
    rec.nextSink = frameSink;
    frameSink = frameShown;
    keyByteTaken = keyTaken;
    mapFileOpened = mapOpened;
    screenshotTaken = shotTaken;
    if (soundRateHz != 0) soundPassed = soundTaken;
    return true;
}

bool finishSessionRecording(std::string& error) {
    if (!rec.writer.isOpen()) return true;
    keyByteTaken = nullptr;
    mapFileOpened = nullptr;
    screenshotTaken = nullptr;
    soundPassed = nullptr;
    return rec.writer.finish(error);
}
