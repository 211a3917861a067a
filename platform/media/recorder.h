// --record: every frame the display shows, to a video or a picture sequence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/media/output_file.h"

// What the machine hands the recorder at start-up.
struct RecordingConfig {
    std::string path;      // the name asked for; its form picks the writer
    std::string soundFile; // muxed into an encoded video (not .gif); empty for none
    FileIdentity input;    // never written over
    int scale = 0;         // --scale: 0 for the kind's own (2 for .mp4 .mkv .webm, else 1)
    int videoWidth = 0;    // --video-size: 0 x 0 for the screen's size times the scale
    int videoHeight = 0;
    // Live capture: the sound arrives during the recording (recordSound), at
    // this rate, and becomes the track of an encoded video; 0 for none.
    uint32_t liveSoundRateHz = 0;
    // --from / --to: only frames firstFrame up to (not including) endFrame
    // are recorded, each exactly as in the whole recording; 0: to the end.
    uint64_t firstFrame = 0;
    uint64_t endFrame = 0;
    // Live: whether the input's sound has started. No frame is recorded
    // before, or the track (which starts with the sound) would run ahead of
    // the picture by the time a device takes to start. Null: from the first.
    bool (*soundStarted)() = nullptr;
    // The title card (title_card.h) over this many frames from the first
    // recorded; 0: none.
    uint64_t titleCardFrames = 0;
    // A stream (stream_writer.h): ffmpeg reads it at the input's speed
    // (headless), and a receiver that goes away ends the recording with a
    // message but not the run (live).
    bool paced = false;
    bool goOnWithoutIt = false;
};

// Sets up the writer that the name asks for; false with the reason when it
// cannot (an unknown kind of name, a missing encoder, a folder that cannot
// be written, a name that reaches the input or may not be replaced).
bool startRecording(const RecordingConfig& config, std::string& error);

// Sound captured since the last call (16-bit mono at liveSoundRateHz); the
// first call after the first frame starts the track. Ignored when nothing is
// recorded or the recording keeps no live sound.
void recordSound(const int16_t* samples, size_t count);

// Writes what is left and moves the result to its name. True when nothing
// was being recorded. After a stop request it still completes the file; only
// a reader that takes nothing for a while then ends it.
bool finishRecording(std::string& error);

// Whether the recording failed because the reader of the pipe it went to
// (standard output, a FIFO) closed it early: for a quiet ending (status 141).
bool recordingReaderClosed();

// Whether a recording to `path` carries the input's sound (.mp4 .mkv .webm, a stream).
bool recordingTakesSound(const std::string& path);

// Whether a recording to `path` writes `name` (it is the recording's file,
// or one of its frames): two outputs that would be one file.
bool recordingWrites(const std::string& path, const std::string& name);
