// --record: every frame the display shows, to a video or a picture sequence.
//
// Three kinds of writer, chosen by the name:
//   NAME.y4m                  a YUV4MPEG2 stream, 4:4:4 studio-range BT.601
//                             (single-pixel points keep their colour)
//   NAME%05d.png              one indexed PNG per frame, as --dump-frame writes
//   NAME.mp4 .mkv .webm .gif  the same Y4M stream piped into ffmpeg, with the
//                             --input sound muxed in (not for .gif)
//
// The newest frame is always held back: frame k - 1 is written when frame k
// arrives, and the last one at shut-down from the screen as it then stands,
// so a recording ends on exactly the picture --dump-frame writes and holds
// one frame per 1/60 s that the machine showed.
//
// A file is written under a temporary name beside its target and renamed at
// the end, so a failed or interrupted render never leaves something that
// looks complete: an exit by any other road than shut-down (exit(1), the
// graphics kernel's exit(255)) removes it from an atexit handler. A target
// that already names something other than a regular file (a FIFO, a device)
// is written in place. The first write error is kept and ends the writing;
// frames cannot fail, so shut-down reports it.
#include "platform/media/recorder.h"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cli/options.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine/frames.h"
#include "platform/media/frame_convert.h"
#include "platform/media/png_file.h"

extern char** environ;

namespace {

enum class Kind { None, Y4m, PngSequence, Encoder };

constexpr char Y4M_STREAM_HEADER[] = "YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n";
constexpr char Y4M_FRAME_HEADER[] = "FRAME\n";
constexpr size_t Y4M_FRAME_HEADER_BYTES = sizeof Y4M_FRAME_HEADER - 1;
constexpr size_t Y4M_FRAME_BYTES = Y4M_FRAME_HEADER_BYTES + 3 * static_cast<size_t>(FRAME_PIXELS);
constexpr int PIPE_BYTES = 1 << 20;
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// NAME%05d.png taken apart: the number goes between prefix and suffix.
struct FrameNamePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;
};

// At most this many frames are repeated for one gap (ten seconds).
constexpr uint64_t MAX_FILLED_FRAMES = 600;

struct Recorder {
    Kind kind = Kind::None;
    std::string target;    // the name asked for
    std::string temporary; // written instead and renamed at the end; empty when in place
    int fd = -1;           // the Y4M stream: file, FIFO or ffmpeg's stdin
    pid_t encoder = -1;
    bool pending = false;   // a frame is held back
    uint64_t lastFrame = 0; // number of the held frame
    uint64_t written = 0;
    bool failed = false;
    std::string failure;
    // Y4M: the frame as it will be written, and the indices and palette it shows.
    std::unique_ptr<uint8_t[]> y4mFrame;
    std::unique_ptr<uint8_t[]> shownPixels;
    YuvPalette palette = {};
    YuvPalette newPalette = {};
    uint32_t paletteStamp = 0;
    bool converted = false;
    // PNG sequence: the held-back screen and the name of the next file.
    std::unique_ptr<uint8_t[]> heldPixels;
    uint8_t heldDac[DAC_ENTRIES * 3] = {};
    FrameNamePattern pattern;
    std::string frameName;
    std::string pngError;
    FrameSink next = nullptr; // whoever listened before
};

Recorder recorder;
bool exitHandlerInstalled = false;

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Finds a single %d or %0Nd; %% is a percent sign. False with the reason
// for anything else; `found` tells whether there was a frame number at all.
bool parseFrameNamePattern(const std::string& path, FrameNamePattern& pattern, bool& found, std::string& reason) {
    found = false;
    pattern = FrameNamePattern{};
    std::string* out = &pattern.prefix;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out->push_back(path[i]);
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            out->push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        bool zero = j < path.size() && path[j] == '0';
        if (zero) {
            ++j;
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j])) && width < 100) {
                width = width * 10 + (path[j] - '0');
                ++j;
            }
        }
        if (j >= path.size() || path[j] != 'd' || (zero && (width < 1 || width > 20))) {
            reason = "a frame number in the name is written %d or %0Nd (e.g. %05d), a percent sign %%";
            return false;
        }
        if (found) {
            reason = "the name may hold only one frame number";
            return false;
        }
        found = true;
        pattern.width = width;
        out = &pattern.suffix;
        i = j;
    }
    return true;
}

// The name of frame n; keeps its capacity, so the frame path does not allocate.
void formatFrameName(const FrameNamePattern& pattern, uint64_t n, std::string& name) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    name.assign(pattern.prefix);
    for (int i = count; i < pattern.width; ++i) name.push_back('0');
    while (count > 0) name.push_back(digits[--count]);
    name.append(pattern.suffix);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "dir/song.mp4" -> "dir/song.partial-XXXXXX.mp4": the extension stays last,
// so ffmpeg still picks the container from it.
std::string temporaryTemplate(const std::string& path, const std::string& ext, int& suffixLength) {
    const std::string stem = path.substr(0, path.size() - ext.size() - 1);
    suffixLength = static_cast<int>(ext.size() + 1);
    return stem + ".partial-XXXXXX." + path.substr(path.size() - ext.size());
}

mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// ffmpeg by the PATH rules of a shell, without one.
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

// ffmpeg reads "file:" names as plain files: no protocol prefix, no option
// look-alike ("-y.mp4"), no image-sequence pattern can change what it does.
std::string ffmpegFileArgument(const std::string& path) { return "file:" + path; }

// The sound lasts as long as the pictures: cut where the run stopped (--frames,
// Ctrl-C) and padded with silence over the frames the program still shows
// after the input's end. -shortest alone would cut the video's last frames
// whenever the sound ends first.
void appendAudioLength(bool withAudio, std::vector<std::string>& args) {
    if (withAudio) args.insert(args.end(), {"-af", "apad", "-shortest"});
}

void appendCodecArguments(const std::string& ext, bool withAudio, std::vector<std::string>& args) {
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
        if (withAudio) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
        appendAudioLength(withAudio, args);
        return;
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"});
    if (withAudio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    appendAudioLength(withAudio, args);
    if (ext == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
}

void setPipeBuffer(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void fail(const std::string& reason) {
    if (recorder.failed) return;
    recorder.failed = true;
    recorder.failure = "cannot write " + recorder.target + ": " + reason;
}

// Kills ffmpeg (if running) and waits for it; its exit status, or -1.
int stopEncoder(bool kill) {
    if (recorder.encoder <= 0) return -1;
    if (kill) ::kill(recorder.encoder, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(recorder.encoder, &status, 0);
    } while (waited < 0 && errno == EINTR);
    recorder.encoder = -1;
    return waited < 0 ? -1 : status;
}

void closeStream() {
    if (recorder.fd >= 0) close(recorder.fd);
    recorder.fd = -1;
}

void removeTemporary() {
    if (!recorder.temporary.empty()) unlink(recorder.temporary.c_str());
    recorder.temporary.clear();
}

// Whatever is left when the process ends without shut-down.
void discardOnExit() {
    if (recorder.kind == Kind::None) return;
    closeStream();
    stopEncoder(true);
    removeTemporary();
    recorder.kind = Kind::None;
}

void writeStreamBytes(const uint8_t* bytes, size_t size) {
    int error = 0;
    if (writeAll(recorder.fd, bytes, size, error)) return;
    // A closed pipe means ffmpeg stopped; its exit status says more at shut-down.
    if (recorder.kind == Kind::Encoder && error == EPIPE) {
        fail("ffmpeg stopped reading");
    } else {
        fail(std::strerror(error));
    }
}

// Brings the held frame up to the screen as it stands.
void convertScreen() {
    uint8_t* planes = recorder.y4mFrame.get() + Y4M_FRAME_HEADER_BYTES;
    const YuvPlanes yuv = {planes, planes + FRAME_PIXELS, planes + 2 * FRAME_PIXELS};
    PaletteChange change = PaletteChange::None;
    if (!recorder.converted || dacChanges != recorder.paletteStamp) {
        buildYuvPalette(dacRegisters, recorder.newPalette);
        change = recorder.converted ? comparePalettes(recorder.palette, recorder.newPalette) : PaletteChange::All;
        recorder.palette = recorder.newPalette;
        recorder.paletteStamp = dacChanges;
        recorder.converted = true;
    }
    updateFrameYuv(framePixels, recorder.shownPixels.get(), FRAME_PIXELS, recorder.palette, change, yuv);
}

void writeHeldY4mFrame() {
    writeStreamBytes(recorder.y4mFrame.get(), Y4M_FRAME_BYTES);
    ++recorder.written;
}

void writePng(const uint8_t* pixels, const uint8_t* dac) {
    formatFrameName(recorder.pattern, recorder.written, recorder.frameName);
    if (!writeScreenPng(recorder.frameName, pixels, dac, recorder.pngError)) {
        recorder.failed = true;
        recorder.failure = recorder.pngError;
        return;
    }
    ++recorder.written;
}

void recordFrame(uint64_t frame) {
    if (recorder.kind != Kind::None && !recorder.failed) {
        // The live display skips the frames it was too late for; the held
        // frame stands in for them, so the video keeps time with the sound.
        uint64_t copies = 1;
        if (recorder.pending && frame > recorder.lastFrame + 1) {
            copies += std::min<uint64_t>(frame - recorder.lastFrame - 1, MAX_FILLED_FRAMES);
        }
        recorder.lastFrame = frame;
        if (recorder.kind == Kind::PngSequence) {
            for (uint64_t i = 0; recorder.pending && i < copies; ++i)
                writePng(recorder.heldPixels.get(), recorder.heldDac);
            std::memcpy(recorder.heldPixels.get(), framePixels, FRAME_PIXELS);
            std::memcpy(recorder.heldDac, dacRegisters, sizeof recorder.heldDac);
        } else {
            for (uint64_t i = 0; recorder.pending && i < copies; ++i) writeHeldY4mFrame();
            convertScreen();
        }
        recorder.pending = true;
    }
    if (recorder.next != nullptr) recorder.next(frame);
}

// Opens the stream under a temporary name (or the target itself when it is
// not a regular file). For ffmpeg only the name is reserved.
bool openOutput(const std::string& path, const std::string& ext, bool forEncoder, std::string& reason) {
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            reason = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(existing.st_mode)) {
            if (forEncoder) return true; // ffmpeg writes it in place
            recorder.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (recorder.fd < 0) {
                reason = std::strerror(errno);
                return false;
            }
            setPipeBuffer(recorder.fd);
            return true;
        }
    }
    int suffixLength = 0;
    std::string name = temporaryTemplate(path, ext, suffixLength);
    const int fd = mkstemps(&name[0], suffixLength);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    recorder.temporary = name;
    if (fchmod(fd, creationMode()) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return false;
    }
    if (forEncoder) {
        close(fd);
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        recorder.fd = fd;
    }
    return true;
}

bool toStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

// An existing pipe, character device or socket takes the stream as it is.
bool isStreamTarget(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 &&
           (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool startEncoder(const std::string& ext, std::string& reason) {
    const std::string ffmpeg = findOnPath("ffmpeg");
    if (ffmpeg.empty()) {
        reason = "ffmpeg was not found on PATH";
        return false;
    }
    const bool withAudio = ext != "gif" && !options.input.empty();
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel",    "error", "-nostdin",
                                     "-y",     "-f",           "yuv4mpegpipe", "-i",    "pipe:0"};
    if (withAudio) args.insert(args.end(), {"-i", ffmpegFileArgument(options.input)});
    args.insert(args.end(), {"-map", "0:v:0"});
    if (withAudio) args.insert(args.end(), {"-map", "1:a:0"});
    appendCodecArguments(ext, withAudio, args);
    args.push_back(ffmpegFileArgument(recorder.temporary.empty() ? recorder.target : recorder.temporary));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a Ctrl-C meant for us does not cut the
    // encoding short before shut-down has written the last frame.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0) {
        close(fds[1]);
        reason = "cannot start " + ffmpeg + ": " + std::strerror(spawned);
        return false;
    }
    recorder.encoder = pid;
    recorder.fd = fds[1];
    setPipeBuffer(recorder.fd);
    return true;
}

void resetRecorder() {
    closeStream();
    stopEncoder(true);
    removeTemporary();
    const FrameSink next = recorder.next;
    recorder = Recorder{};
    recorder.next = next;
}

} // namespace

bool startRecording(const std::string& path, std::string& error) {
    auto refuse = [&](const std::string& reason) {
        error = "cannot record to " + path + ": " + reason;
        resetRecorder();
        return false;
    };
    resetRecorder();
    if (path.empty()) return refuse("empty file name");
    recorder.target = path;

    bool numbered = false;
    std::string reason;
    if (!parseFrameNamePattern(path, recorder.pattern, numbered, reason)) return refuse(reason);
    const std::string ext = lowerExtension(path);
    if (numbered) {
        if (ext != "png") return refuse("a frame number goes in a .png name, e.g. frames/%05d.png");
        recorder.kind = Kind::PngSequence;
    } else if (ext == "y4m" || toStandardOutput(path) || isStreamTarget(path)) {
        // "-", or a pipe or device such as /dev/stdout: the stream, in place.
        recorder.kind = Kind::Y4m;
    } else if (ext == "mp4" || ext == "mkv" || ext == "webm" || ext == "gif") {
        recorder.kind = Kind::Encoder;
    } else if (ext == "png") {
        return refuse("a picture sequence needs a frame number in its name, e.g. frames/%05d.png");
    } else {
        return refuse("unknown kind of file (use .y4m, NAME%05d.png, .mp4, .mkv, .webm or .gif)");
    }

    if (recorder.kind == Kind::PngSequence) {
        formatFrameName(recorder.pattern, 0, recorder.frameName);
        const std::string dir = directoryOf(recorder.frameName);
        struct stat info;
        if (stat(dir.c_str(), &info) != 0) return refuse(std::strerror(errno));
        if (!S_ISDIR(info.st_mode)) return refuse(std::strerror(ENOTDIR));
        if (access(dir.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
        recorder.frameName.reserve(recorder.frameName.size() + 24);
        recorder.pngError.reserve(256);
        recorder.heldPixels.reset(new uint8_t[FRAME_PIXELS]());
    } else {
        // ffmpeg's own name check comes first: no stray temporary file when it is missing.
        if (recorder.kind == Kind::Encoder && findOnPath("ffmpeg").empty()) {
            return refuse("ffmpeg was not found on PATH");
        }
        if (toStandardOutput(path)) {
            recorder.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            if (recorder.fd < 0) return refuse(std::strerror(errno));
            setPipeBuffer(recorder.fd);
        } else if (!openOutput(path, ext, recorder.kind == Kind::Encoder, reason)) {
            return refuse(reason);
        }
        if (recorder.kind == Kind::Encoder && !startEncoder(ext, reason)) return refuse(reason);
        recorder.y4mFrame.reset(new uint8_t[Y4M_FRAME_BYTES]());
        std::memcpy(recorder.y4mFrame.get(), Y4M_FRAME_HEADER, Y4M_FRAME_HEADER_BYTES);
        recorder.shownPixels.reset(new uint8_t[FRAME_PIXELS]());
        writeStreamBytes(reinterpret_cast<const uint8_t*>(Y4M_STREAM_HEADER), sizeof Y4M_STREAM_HEADER - 1);
        if (recorder.failed) {
            const std::string why = recorder.failure;
            resetRecorder();
            error = why;
            return false;
        }
    }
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

bool finishRecording(std::string& error) {
    if (recorder.kind == Kind::None) return true;
    // The last frame (or the only one, when none was shown) is the screen now.
    if (!recorder.failed) {
        if (recorder.kind == Kind::PngSequence) {
            writePng(framePixels, dacRegisters);
        } else {
            convertScreen();
            writeHeldY4mFrame();
        }
    }
    if (recorder.kind != Kind::PngSequence) {
        if (recorder.fd >= 0 && close(recorder.fd) != 0 && recorder.kind == Kind::Y4m) fail(std::strerror(errno));
        recorder.fd = -1;
    }
    if (recorder.kind == Kind::Encoder) {
        const int status = stopEncoder(recorder.failed);
        if (!recorder.failed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            char why[64];
            if (status >= 0 && WIFEXITED(status)) {
                std::snprintf(why, sizeof why, "ffmpeg failed (exit status %d)", WEXITSTATUS(status));
            } else if (status >= 0 && WIFSIGNALED(status)) {
                std::snprintf(why, sizeof why, "ffmpeg was killed (signal %d)", WTERMSIG(status));
            } else {
                std::snprintf(why, sizeof why, "ffmpeg did not finish");
            }
            fail(why);
        }
    }
    if (!recorder.failed && !recorder.temporary.empty()) {
        if (std::rename(recorder.temporary.c_str(), recorder.target.c_str()) != 0) {
            fail(std::strerror(errno));
        } else {
            recorder.temporary.clear();
        }
    }
    const bool ok = !recorder.failed;
    if (!ok) error = recorder.failure;
    resetRecorder();
    return ok;
}
