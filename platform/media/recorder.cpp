// --record: every frame the display shows, to a video or a picture sequence.
//
// Three kinds of writer, chosen by the name:
//   NAME.y4m, "-", a pipe     a YUV4MPEG2 stream (y4m_writer)
//   NAME%05d.png              one indexed PNG per frame (png_sequence)
//   NAME.mp4 .mkv .webm .gif  the same stream piped into ffmpeg (encoder_writer)
//
// The newest frame is always held back: frame k - 1 is written when frame k
// arrives, and the last one at shut-down from the screen as it then stands,
// so a recording ends on exactly the picture --dump-frame writes and holds
// one frame per 1/60 s that the machine showed.
//
// Files are written whole or not at all (output_file): an exit by any other
// road than shut-down (exit(1), the graphics kernel's exit(255)) removes what
// was written from an atexit handler. The first write error is kept and ends
// the writing; frames cannot fail, so shut-down reports it.
#include "platform/media/recorder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/machine/frames.h"
#include "platform/machine/stop.h"
#include "platform/media/encoder_writer.h"
#include "platform/media/png_sequence.h"
#include "platform/media/stream_writer.h"
#include "platform/media/title_card.h"
#include "platform/media/y4m_writer.h"
#include "platform/text/quoted_text.h"

namespace {

// At most this many frames are repeated for one gap (ten seconds).
constexpr uint64_t MAX_FILLED_FRAMES = 600;

Y4mWriter y4mWriter;
PngSequenceWriter pngSequenceWriter;
EncoderWriter encoderWriter;
StreamWriter streamWriter;

struct Recorder {
    FrameWriter* writer = nullptr; // none while not recording
    bool pending = false;          // a frame is held back
    uint64_t lastFrame = 0;        // number of the held frame
    bool failed = false;
    bool readerClosed = false;
    std::string failure;
    uint64_t firstFrame = 0;          // the clip: frames before it are not recorded
    uint64_t endFrame = 0;            // nor from this one on (0: to the end)
    bool clipEnded = false;           // its last frame is written
    uint64_t cardFrames = 0;          // frames from the first on that carry the title card
    bool (*soundStarted)() = nullptr; // until it says so, no frame is recorded
    bool goOnWithoutIt = false;       // a failure ends the recording, not the run
    FrameSink next = nullptr;         // whoever listened before
};

Recorder recorder;
bool exitHandlerInstalled = false;
bool lastReaderClosed = false; // of the recording finished last

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Whatever is left when the process ends without shut-down.
void discardOnExit() {
    if (recorder.writer == nullptr) return;
    recorder.writer->discard();
    recorder.writer = nullptr;
}

void resetRecorder() {
    if (recorder.writer != nullptr) recorder.writer->discard();
    const FrameSink next = recorder.next;
    recorder = Recorder{};
    recorder.next = next;
}

// The first failure ends the writing, and the run: nothing more can be kept.
// Unless the run goes on without it: then it is said at once, and nothing
// more is recorded.
void fail() {
    recorder.failed = true;
    recorder.readerClosed = recorder.writer->readerClosed();
    if (!recorder.goOnWithoutIt) {
        requestStop(0);
        return;
    }
    std::fprintf(stderr, "kaleidoscope: %s; the program goes on without it\n", recorder.failure.c_str());
    recorder.writer->discard();
    recorder.writer = nullptr;
}

void writeHeldFrame() {
    if (!recorder.failed && !recorder.writer->writeHeldFrame(recorder.failure)) fail();
}

void recordFrame(uint64_t frame) {
    if (recorder.soundStarted != nullptr && recorder.soundStarted()) recorder.soundStarted = nullptr;
    if (recorder.writer != nullptr && recorder.soundStarted == nullptr && !recorder.failed && !recorder.clipEnded &&
        frame >= recorder.firstFrame) {
        // At the clip's end the held frame is its last, as the whole recording has it.
        if (recorder.endFrame != 0 && frame >= recorder.endFrame) {
            if (recorder.pending) writeHeldFrame();
            recorder.clipEnded = true;
            recorder.pending = false;
            if (recorder.next != nullptr) recorder.next(frame);
            return;
        }
        // The live display skips the frames it was too late for; the held
        // frame stands in for them, so the video keeps time with the sound.
        uint64_t copies = 1;
        if (recorder.pending && frame > recorder.lastFrame + 1) {
            copies += std::min<uint64_t>(frame - recorder.lastFrame - 1, MAX_FILLED_FRAMES);
        }
        recorder.lastFrame = frame;
        for (uint64_t i = 0; recorder.pending && !recorder.failed && i < copies; ++i) writeHeldFrame();
        // A recording the run goes on without is gone now.
        if (recorder.writer == nullptr) {
            if (recorder.next != nullptr) recorder.next(frame);
            return;
        }
        const bool carded = frame < recorder.firstFrame + recorder.cardFrames;
        if (carded) coverWithTitleCard();
        recorder.writer->holdScreen();
        if (carded) uncoverTitleCard();
        recorder.pending = true;
    }
    if (recorder.next != nullptr) recorder.next(frame);
}

// Picks and starts the writer the name asks for.
FrameWriter* startWriter(const RecordingConfig& config, std::string& error) {
    const std::string& path = config.path;
    auto refuse = [&](const std::string& reason) -> FrameWriter* {
        error = "cannot record to " + (isStreamAddress(path) ? shownAddress(path) : shownName(path)) + ": " + reason;
        return nullptr;
    };
    if (path.empty()) return refuse("empty file name");
    std::string reason;
    if (isStreamAddress(path)) {
        if (config.firstFrame != 0 || config.endFrame != 0)
            return refuse("a stream is the whole run (no --from or --to)");
        FrameLayout layout;
        if (!layoutFrame(config.scale, config.videoWidth, config.videoHeight, 2, layout, reason)) return refuse(reason);
        return streamWriter.start(path, config.soundFile, config.liveSoundRateHz, config.paced, layout, error)
                   ? &streamWriter
                   : nullptr;
    }
    bool numbered = false;
    FrameNamePattern pattern;
    if (!parseFrameNamePattern(path, pattern, numbered, reason)) return refuse(reason);
    const std::string ext = lowerExtension(path);
    if (numbered) {
        if (ext != "png") return refuse("a frame number goes in a .png name, e.g. frames/%05d.png");
        if (config.videoWidth != 0) return refuse("--video-size is for videos; pictures take --scale");
        const int scale = config.scale != 0 ? config.scale : 1;
        return pngSequenceWriter.start(path, pattern, config.input, scale, error) ? &pngSequenceWriter : nullptr;
    }
    const bool encoded = isEncodedExtension(ext);
    const bool stream = ext == "y4m" || isStandardOutputName(path) || examineOutput(path) == OutputTarget::InPlace;
    if (!stream && !encoded) {
        if (ext == "png") return refuse("a picture sequence needs a frame number in its name, e.g. frames/%05d.png");
        return refuse(
            "unknown kind of file (use .y4m, NAME%05d.png, .mp4, .mkv, .webm or .gif, or stream to a udp://, rtp://, "
            "srt://, rtmp:// or icecast:// address)");
    }
    // Lossy video keeps one colour per 2 x 2 pixels: at 2x each dot keeps its own.
    const bool lossy = !stream && isLossyExtension(ext);
    FrameLayout layout;
    if (!layoutFrame(config.scale, config.videoWidth, config.videoHeight, lossy ? 2 : 1, layout, reason)) {
        return refuse(reason);
    }
    if (stream) return y4mWriter.start(path, config.input, layout, error) ? &y4mWriter : nullptr;
    encoderWriter.setSoundStart(static_cast<double>(config.firstFrame) / 60.0);
    encoderWriter.setSoundLength(
        config.endFrame > config.firstFrame ? static_cast<double>(config.endFrame - config.firstFrame) / 60.0 : 0.0);
    return encoderWriter.start(path, ext, config.soundFile, config.liveSoundRateHz, config.input, layout, error)
               ? &encoderWriter
               : nullptr;
}

} // namespace

bool recordingTakesSound(const std::string& path) {
    if (isStreamAddress(path)) return true;
    bool numbered = false;
    std::string reason;
    FrameNamePattern pattern;
    if (path.empty() || !parseFrameNamePattern(path, pattern, numbered, reason) || numbered) return false;
    return isLossyExtension(lowerExtension(path)) && examineOutput(path) != OutputTarget::InPlace;
}

bool recordingWrites(const std::string& path, const std::string& name) {
    if (path.empty() || name.empty()) return false;
    bool numbered = false;
    std::string reason;
    FrameNamePattern pattern;
    if (!parseFrameNamePattern(path, pattern, numbered, reason)) return false;
    return numbered ? isFrameName(pattern, name) : sameOutputName(path, name);
}

bool recordingReaderClosed() { return lastReaderClosed || recorder.readerClosed; }

bool startRecording(const RecordingConfig& config, std::string& error) {
    resetRecorder();
    lastReaderClosed = false;
    FrameWriter* writer = startWriter(config, error);
    if (writer == nullptr) return false;
    recorder.writer = writer;
    recorder.firstFrame = config.firstFrame;
    recorder.endFrame = config.endFrame;
    recorder.cardFrames = config.titleCardFrames;
    recorder.goOnWithoutIt = config.goOnWithoutIt && isStreamAddress(config.path);
    recorder.soundStarted = config.soundStarted;
    recorder.failure.reserve(256);
    if (!exitHandlerInstalled) {
        std::atexit(discardOnExit);
        exitHandlerInstalled = true;
    }
    if (frameSink != recordFrame) {
        recorder.next = frameSink;
        frameSink = recordFrame;
    }
    return true;
}

void recordSound(const int16_t* samples, size_t count) {
    if (recorder.writer == nullptr || recorder.failed || count == 0) return;
    // A failed write of the sound ends the recording as a frame's does, at
    // once: a run that went on would only find at its end that it was lost.
    if (!recorder.writer->appendSound(samples, count, recorder.failure)) fail();
}

bool finishRecording(std::string& error) {
    if (recorder.writer == nullptr) return true;
    // The last frame (or the only one, when none was shown) is the screen now.
    if (!recorder.failed && !recorder.clipEnded) {
        if (recorder.firstFrame > 0 && !recorder.pending) {
            // The input ended before the clip began.
            char why[96];
            std::snprintf(why, sizeof why, "cannot record: the input ends before --from (frame %llu)",
                          static_cast<unsigned long long>(recorder.firstFrame));
            recorder.failure = why;
            recorder.failed = true;
        } else {
            recorder.writer->holdScreen();
            writeHeldFrame();
        }
    }
    if (!recorder.failed && !recorder.writer->finish(recorder.failure)) recorder.failed = true;
    lastReaderClosed = recorder.readerClosed;
    const bool ok = !recorder.failed;
    if (!ok) error = recorder.failure;
    resetRecorder();
    return ok;
}
