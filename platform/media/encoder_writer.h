// --record NAME.mp4 .mkv .webm .gif: the YUV4MPEG2 stream piped into ffmpeg,
// with the input's sound muxed in (not for .gif).
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/media/frame_layout.h"
#include "platform/media/frame_writer.h"
#include "platform/media/output_file.h"
#include "platform/media/y4m_stream.h"

// The kinds of name ffmpeg encodes for us, by lower-case extension.
bool isEncodedExtension(const std::string& ext);
// Those of them stored at 4:2:0 by a lossy codec (not .gif).
bool isLossyExtension(const std::string& ext);

// A program by the PATH rules of a shell, without one; empty when missing.
std::string findOnPath(const char* program);

// ffmpeg's standard error: a pipe that never holds it up (what does not fit
// is dropped), both ends close-on-exec and the read end non-blocking.
bool openLog(int& readEnd, int& writeEnd);
// What the log holds now, without waiting.
std::string readLog(int fd);
// What ffmpeg's log says went wrong, in the words every write error of ours
// has ("No space left on device"); else how it ended (`status` as waitpid
// gives it, or -1: `whenRunning`) and its last line.
std::string encoderFailure(const std::string& log, int status, const char* whenRunning);

class EncoderWriter : public FrameWriter {
public:
    // Starts ffmpeg for `path` (whose lower-case extension is `ext`), with
    // the sound of `soundFile` unless it is empty, or with the sound handed to
    // appendSound at `liveSoundRateHz` (not 0): the video then goes into the
    // private folder beside the sound, and finish muxes the two. False with
    // the whole message.
    bool start(const std::string& path, const std::string& ext, const std::string& soundFile, uint32_t liveSoundRateHz,
               const FileIdentity& input, const FrameLayout& layout, std::string& error);

    // A clip's sound starts this many seconds into the sound file (before start).
    void setSoundStart(double seconds) { soundStartS_ = seconds; }
    // A clip's length in seconds when known before it starts (0: not known).
    void setSoundLength(double seconds) { soundLengthS_ = seconds; }

    void holdScreen() override;
    bool writeHeldFrame(std::string& error) override;
    bool finish(std::string& error) override;
    void discard() override;
    bool appendSound(const int16_t* samples, size_t count, std::string& error) override;

private:
    // The second pass: the video as encoded and the live sound into the temporary.
    bool muxLiveSound(std::string& reason);
    bool spawn(const std::string& ffmpeg, const std::string& ext, const std::string& soundFile, std::string& reason);
    // Waits for ffmpeg (killed first when asked); its exit status, or -1.
    int stopEncoder(bool kill);
    std::string writeFailure(int code);
    // Waits a few seconds for an ffmpeg that stopped reading; its exit status, or -1.
    int awaitEncoder();
    void closeLog();

    OutputFile out_; // a name in our private folder that ffmpeg creates, or the target in place as fd
    int pipe_ = -1;  // ffmpeg's standard input
    int log_ = -1;   // ffmpeg's standard error, read to explain a failure
    pid_t encoder_ = -1;
    double soundStartS_ = 0;
    double soundLengthS_ = 0;
    int childSlot_ = -1; // in the clean-up registry of platform/machine/stop.h
    Y4mStream stream_;
    // Live sound: raw 16-bit mono beside the video in the private folder.
    std::string ffmpeg_, ext_;
    uint32_t liveRate_ = 0;
    int sound_ = -1;
    uint64_t soundSamples_ = 0;
    std::string soundPath_, videoPath_;
};
