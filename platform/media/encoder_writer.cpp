// --record through ffmpeg, spawned without a shell.
#include "platform/media/encoder_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/machine/stop.h"
#include "platform/media/spawn_child.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// ffmpeg reads "file:" names as plain files: no protocol prefix, no option
// look-alike ("-y.mp4"), no image-sequence pattern can change what it does.
std::string ffmpegFileArgument(const std::string& path) { return "file:" + path; }

// The sound lasts as long as the pictures: cut where the run stopped (--frames,
// Ctrl-C) and padded with silence over the frames the program still shows
// after the input's end. -shortest alone would cut the video's last frames
// whenever the sound ends first. Where it stops depends on how far the
// padded sound ran ahead of a slow encoder, so a length known up front (a
// clip's) is given outright: the sound padded to it and both cut there.
void appendAudioLength(bool withAudio, double lengthS, std::vector<std::string>& args) {
    if (!withAudio) return;
    if (lengthS > 0) {
        char length[32];
        std::snprintf(length, sizeof length, "%.6f", lengthS);
        args.insert(args.end(), {"-af", std::string("apad=whole_dur=") + length, "-t", length});
        return;
    }
    args.insert(args.end(), {"-af", "apad", "-shortest", "-fflags", "+shortest", "-max_interleave_delta", "100M"});
}

// Said outright: a player guesses BT.709 for pictures 720 lines high or more.
void appendColourTags(std::vector<std::string>& args) {
    args.insert(args.end(), {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                             "-color_range", "tv"});
}

void appendCodecArguments(const std::string& ext, bool withAudio, double lengthS, std::vector<std::string>& args) {
    if (ext == "gif") {
        // One palette per frame: each frame has at most 256 colours, so it is exact.
        args.insert(args.end(), {"-vf",
                                 "fps=30,split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0:"
                                 "stats_mode=single[p];[b][p]paletteuse=new=1:dither=none",
                                 "-loop", "0"});
        return;
    }
    if (ext == "webm") {
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                                 "-b:v", "0", "-crf", "30", "-pix_fmt", "yuv420p"});
        appendColourTags(args);
        if (withAudio) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
        appendAudioLength(withAudio, lengthS, args);
        return;
    }
    // The picture is sharp dots on black, already 4:2:0 at the size it is
    // shown: x264's quickest search keeps the dots better than the slower
    // presets (no deblocking to blur them) at half the encoder's time; CABAC
    // and three B-frames in a fixed pattern, each cheap at this search, take
    // a third off the file of dense, flickering dots.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "cabac=1:bframes=3:b-adapt=0",
                             "-crf", "17", "-aq-mode", "0", "-pix_fmt", "yuv420p"});
    appendColourTags(args);
    if (withAudio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    appendAudioLength(withAudio, lengthS, args);
    if (ext == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
}

// ffmpeg's standard error is kept to itself: a pipe that ffmpeg never waits
// on (what does not fit is dropped), read only to explain a failure.
constexpr int LOG_PIPE_BYTES = 1 << 20;

} // namespace

bool openLog(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    fcntl(fds[0], F_SETPIPE_SZ, LOG_PIPE_BYTES);
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

std::string readLog(int fd) {
    std::string log;
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && log.size() < static_cast<size_t>(LOG_PIPE_BYTES) &&
           ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) log.append(buffer, static_cast<size_t>(n));
    }
    return log;
}

// What ffmpeg's log says went wrong, in the words every write error of ours
// has ("No space left on device"); else how it ended and its last line.
std::string encoderFailure(const std::string& log, int status, const char* whenRunning) {
    for (int code : {ENOSPC, EDQUOT, EFBIG, EROFS, EIO, EACCES}) {
        const char* text = std::strerror(code);
        if (log.find(text) != std::string::npos) return text;
    }
    char why[64];
    if (status >= 0 && WIFEXITED(status)) {
        std::snprintf(why, sizeof why, "ffmpeg failed (exit status %d)", WEXITSTATUS(status));
    } else if (status >= 0 && WIFSIGNALED(status)) {
        std::snprintf(why, sizeof why, "ffmpeg was killed (signal %d)", WTERMSIG(status));
    } else {
        std::snprintf(why, sizeof why, "%s", whenRunning);
    }
    size_t end = log.find_last_not_of("\r\n");
    if (end == std::string::npos) return why;
    const size_t start = log.find_last_of("\r\n", end);
    const std::string last =
        log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    return std::string(why) + ": " + quoted(last, 160);
}

bool isLossyExtension(const std::string& ext) { return ext == "mp4" || ext == "mkv" || ext == "webm"; }

bool isEncodedExtension(const std::string& ext) {
    return ext == "mp4" || ext == "mkv" || ext == "webm" || ext == "gif";
}

std::string findOnPath(const char* program) {
    const char* pathVariable = std::getenv("PATH");
    std::string path = pathVariable != nullptr ? pathVariable : DEFAULT_PATH;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

bool EncoderWriter::start(const std::string& path, const std::string& ext, const std::string& soundFile,
                          uint32_t liveSoundRateHz, const FileIdentity& input, const FrameLayout& layout,
                          std::string& error) {
    discard();
    auto refuse = [&](const std::string& reason) {
        error = "cannot record to " + shownName(path) + ": " + reason;
        discard();
        return false;
    };
    // ffmpeg's own name check comes first: no stray temporary file when it is missing.
    const std::string ffmpeg = findOnPath("ffmpeg");
    if (ffmpeg.empty()) return refuse("ffmpeg was not found on PATH");

    std::string reason;
    if (!checkOutputName(path, input, reason)) return refuse(reason);
    switch (examineOutput(path)) {
    case OutputTarget::Folder: return refuse(std::strerror(EISDIR));
    case OutputTarget::InPlace:
        // ffmpeg gets the descriptor, never the name.
        if (!openInPlace(path, out_, reason)) return refuse(reason);
        break;
    case OutputTarget::File:
        // A name in a folder only we can enter: nobody can swap it for a link.
        if (!createPrivateTemporary(path, out_, reason)) return refuse(reason);
        break;
    }
    ffmpeg_ = ffmpeg;
    ext_ = ext;
    // The captured sound is only complete at the end: the video waits for it
    // in the private folder (a stream in place cannot wait, and has none).
    if (liveSoundRateHz != 0 && ext != "gif" && out_.fd < 0 && !out_.folder.empty()) {
        liveRate_ = liveSoundRateHz;
        soundPath_ = out_.folder + "/sound.s16";
        videoPath_ = out_.folder + "/video." + ext;
        sound_ = open(soundPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (sound_ < 0) return refuse(std::string("cannot keep the sound: ") + std::strerror(errno));
    }
    if (!spawn(ffmpeg, ext, liveRate_ != 0 ? "" : soundFile, reason)) return refuse(reason);
    stream_.start(layout, chromaFor(layout, isLossyExtension(ext)));
    if (const int failed = stream_.writeHeader(pipe_)) {
        error = writeFailure(failed);
        discard();
        return false;
    }
    return true;
}

bool EncoderWriter::spawn(const std::string& ffmpeg, const std::string& ext, const std::string& soundFile,
                          std::string& reason) {
    const bool withAudio = ext != "gif" && !soundFile.empty();
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel",    "error", "-nostdin",
                                     "-y",     "-f",           "yuv4mpegpipe", "-i",    "pipe:0"};
    if (withAudio && soundStartS_ > 0) {
        char start[32];
        std::snprintf(start, sizeof start, "%.6f", soundStartS_);
        args.insert(args.end(), {"-ss", start});
    }
    if (withAudio) args.insert(args.end(), {"-i", ffmpegFileArgument(soundFile)});
    args.insert(args.end(), {"-map", "0:v:0"});
    if (withAudio) args.insert(args.end(), {"-map", "1:a:0"});
    appendCodecArguments(ext, withAudio, soundLengthS_, args);
    args.push_back(out_.fd >= 0          ? "pipe:1"
                   : !videoPath_.empty() ? ffmpegFileArgument(videoPath_)
                                         : ffmpegFileArgument(out_.temporary));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    int logEnd = INHERITED_STREAM;
    if (openLog(log_, logEnd) == false) logEnd = INHERITED_STREAM;
    pid_t pid = -1;
    const int spawned = spawnChild(ffmpeg, args, fds[0], out_.fd >= 0 ? out_.fd : NULL_STREAM, logEnd, pid, childSlot_);
    close(fds[0]);
    if (logEnd >= 0) close(logEnd);
    if (spawned != 0) {
        close(fds[1]);
        reason = "cannot start " + ffmpeg + ": " + std::strerror(spawned);
        return false;
    }
    encoder_ = pid;
    pipe_ = fds[1];
    widenPipeBuffer(pipe_);
    writeWithoutBlocking(pipe_);
    return true;
}

int EncoderWriter::stopEncoder(bool kill) { return reapChild(encoder_, childSlot_, kill); }

void EncoderWriter::holdScreen() { stream_.holdScreen(); }

bool EncoderWriter::writeHeldFrame(std::string& error) {
    const int failed = stream_.writeHeldFrame(pipe_);
    if (failed == 0) return true;
    error = writeFailure(failed);
    return false;
}

// A closed pipe means ffmpeg stopped: how it ended, and its log, say why.
std::string EncoderWriter::writeFailure(int code) {
    if (code != EPIPE) return "cannot write " + shownName(out_.target) + ": " + writeErrorText(code);
    const int status = awaitEncoder();
    return "cannot write " + shownName(out_.target) + ": " +
           encoderFailure(readLog(log_), status, "ffmpeg stopped reading");
}

// It has closed its input, so it is on its way out: a few seconds at most.
int EncoderWriter::awaitEncoder() { return awaitChild(encoder_, childSlot_, 5000); }

void EncoderWriter::closeLog() {
    if (log_ >= 0) close(log_);
    log_ = -1;
}

bool EncoderWriter::finish(std::string& error) {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    const int status = stopEncoder(false);
    stream_.release();
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        error = "cannot write " + shownName(out_.target) + ": " +
                encoderFailure(readLog(log_), status, "ffmpeg did not finish");
        closeLog();
        discardOutput(out_);
        return false;
    }
    closeLog();
    std::string reason;
    if (liveRate_ != 0 && !muxLiveSound(reason)) {
        error = "cannot write " + shownName(out_.target) + ": " + reason;
        discardOutput(out_);
        return false;
    }
    if (!commitOutput(out_, reason)) {
        error = "cannot write " + shownName(out_.target) + ": " + reason;
        return false;
    }
    return true;
}

bool EncoderWriter::appendSound(const int16_t* samples, size_t count, std::string& error) {
    if (sound_ < 0) return true;
    const int failed = writeFully(sound_, samples, count * sizeof(int16_t));
    soundSamples_ += count;
    if (failed == 0) return true;
    error = writeFailure(failed);
    return false;
}

bool EncoderWriter::muxLiveSound(std::string& reason) {
    if (sound_ >= 0 && close(sound_) != 0) {
        sound_ = -1;
        reason = std::strerror(errno);
        return false;
    }
    sound_ = -1;
    // Nothing was captured: the video as it is.
    if (soundSamples_ == 0) {
        if (std::rename(videoPath_.c_str(), out_.temporary.c_str()) == 0) return true;
        reason = std::strerror(errno);
        return false;
    }
    const std::string rate = std::to_string(liveRate_);
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",  "-i", ffmpegFileArgument(videoPath_),
        "-f",     "s16le",        "-ar",       rate,    "-ac",      "1",   "-i", ffmpegFileArgument(soundPath_),
        "-map",   "0:v:0",        "-map",      "1:a:0", "-c:v",     "copy"};
    if (ext_ == "webm") {
        args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    }
    appendAudioLength(true, 0, args);
    if (ext_ == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(ffmpegFileArgument(out_.temporary));
    int logEnd = INHERITED_STREAM;
    if (openLog(log_, logEnd) == false) logEnd = INHERITED_STREAM;
    pid_t pid = -1;
    // A second stop during this pass ends it too.
    const int spawned = spawnChild(ffmpeg_, args, NULL_STREAM, NULL_STREAM, logEnd, pid, childSlot_);
    if (logEnd >= 0) close(logEnd);
    if (spawned != 0) {
        closeLog();
        reason = "cannot start " + ffmpeg_ + ": " + std::strerror(spawned);
        return false;
    }
    encoder_ = pid;
    const int status = stopEncoder(false);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        const std::string log = readLog(log_);
        closeLog();
        const std::string why = encoderFailure(log, status, "ffmpeg did not finish");
        reason = why.compare(0, 6, "ffmpeg") == 0 ? "ffmpeg could not add the sound (" + why.substr(7) + ")" : why;
        return false;
    }
    closeLog();
    return true;
}

void EncoderWriter::discard() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (sound_ >= 0) close(sound_);
    sound_ = -1;
    liveRate_ = 0;
    soundSamples_ = 0;
    soundPath_.clear();
    videoPath_.clear();
    stopEncoder(true);
    closeLog();
    discardOutput(out_);
    stream_.release();
}
