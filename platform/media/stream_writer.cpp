// --record to a network address through ffmpeg (stream_writer.h).
#include "platform/media/stream_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/machine/stop.h"
#include "platform/media/encoder_writer.h"
#include "platform/media/output_file.h"
#include "platform/media/spawn_child.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr const char* SCHEMES[] = {"udp", "rtp", "srt", "rtmp", "icecast"};
// How long ffmpeg may take to open the address (an SRT or RTMP peer that
// does not answer takes its own time-out, a few seconds, to say so).
constexpr int OPEN_LIMIT_MS = 20000;
constexpr int OPEN_SLICE_MS = 50;
// ffmpeg says this once its outputs are open and it waits for frames.
constexpr const char* OPENED = "Stream mapping:";

std::string schemeOf(const std::string& path) {
    const size_t colon = path.find("://");
    if (colon == std::string::npos) return "";
    std::string scheme = path.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// The container, and for RTP the muxer that wraps it.
const char* containerFor(const std::string& scheme) {
    if (scheme == "rtmp") return "flv";
    if (scheme == "rtp") return "rtp_mpegts";
    return "mpegts";
}

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What ffmpeg said went wrong last (its log lines carry their level): the
// last two errors, without the parts' addresses in memory ("[udp @ 0x...]"),
// as the one before the last often names the cause ("Name or service not known").
std::string lastWords(const std::string& log, const std::string& address, int status, const char* whenRunning) {
    std::vector<std::string> errors;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find_first_of("\r\n", start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        for (const char* level : {"[error] ", "[fatal] ", "[panic] "}) {
            const size_t at = line.find(level);
            if (at == std::string::npos) continue;
            const std::string words = line.substr(at + std::strlen(level));
            if (!words.empty() && (errors.empty() || errors.back() != words)) errors.push_back(words);
            break;
        }
    }
    if (errors.empty()) return encoderFailure("", status, whenRunning);
    std::string words = errors.back();
    if (errors.size() > 1) words = errors[errors.size() - 2] + "; " + words;
    // ffmpeg names the address in full, secrets and all.
    words = replaced(words, address, shownAddress(address));
    words = replaced(words, schemeOf(address) + address.substr(schemeOf(address).size()), shownAddress(address));
    return quoted(words, 240);
}

} // namespace

std::string shownAddress(const std::string& address) {
    const std::string scheme = schemeOf(address);
    if (scheme.empty()) return shownName(address);
    std::string rest = address.substr(scheme.size() + 3);
    const size_t query = rest.find('?');
    std::string options = query == std::string::npos ? "" : rest.substr(query);
    rest.erase(std::min(query, rest.size()));
    const size_t slash = rest.find('/');
    std::string where = rest.substr(0, slash), path = slash == std::string::npos ? "" : rest.substr(slash);
    // A password before the host.
    const size_t at = where.rfind('@');
    const size_t colon = where.find(':');
    if (at != std::string::npos && colon < at) where = where.substr(0, colon) + ":***" + where.substr(at);
    // RTMP's stream name, after the application, is its key.
    if (scheme == "rtmp") {
        const size_t second = path.find('/', 1);
        if (second != std::string::npos && second + 1 < path.size()) path = path.substr(0, second + 1) + "***";
    }
    // The values of options that are secrets (SRT's passphrase, a password).
    for (const char* name : {"passphrase=", "password=", "pass=", "key="}) {
        for (size_t found = options.find(name); found != std::string::npos; found = options.find(name, found + 1)) {
            if (options[found - 1] != '?' && options[found - 1] != '&') continue;
            const size_t value = found + std::strlen(name);
            const size_t end = std::min(options.find('&', value), options.size());
            options.replace(value, end - value, "***");
        }
    }
    return shownName(address.substr(0, scheme.size() + 3) + where + path + options);
}

bool isStreamAddress(const std::string& path) {
    const std::string scheme = schemeOf(path);
    for (const char* s : SCHEMES) {
        if (scheme == s) return path.size() > scheme.size() + 3;
    }
    return false;
}

bool StreamWriter::start(const std::string& address, const std::string& soundFile, uint32_t liveSoundRateHz, bool paced,
                         const FrameLayout& layout, std::string& error) {
    discard();
    address_ = address;
    auto refuse = [&](const std::string& reason) {
        error = "cannot stream to " + shownAddress(address) + ": " + reason;
        discard();
        return false;
    };
    const std::string ffmpeg = findOnPath("ffmpeg");
    if (ffmpeg.empty()) return refuse("ffmpeg was not found on PATH");
    const std::string scheme = schemeOf(address);
    // -nofind_stream_info: the frames' header says all there is to know, and
    // ffmpeg opens the address before the first frame comes (it then takes
    // no frame rate from it: the frames are 60 a second, -r says so).
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "level+info", "-nostats", "-nostdin"};
    if (paced) args.push_back("-re");
    args.insert(args.end(), {"-nofind_stream_info", "-thread_queue_size", "64", "-f", "yuv4mpegpipe", "-i", "pipe:0"});
    const bool liveSound = liveSoundRateHz != 0;
    const bool withAudio = liveSound || !soundFile.empty();
    if (liveSound) {
        args.insert(args.end(), {"-thread_queue_size", "64", "-f", "s16le", "-ar", std::to_string(liveSoundRateHz),
                                 "-ac", "1", "-i", "pipe:3"});
    } else if (withAudio) {
        if (paced) args.push_back("-re");
        args.insert(args.end(), {"-i", "file:" + soundFile});
    }
    args.insert(args.end(), {"-map", "0:v:0", "-r", "60"});
    if (withAudio) args.insert(args.end(), {"-map", "1:a:0"});
    // A key frame every two seconds, so a listener who joins gets a picture soon.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "20", "-maxrate",
                             "8M", "-bufsize", "16M", "-g", "120", "-pix_fmt", "yuv420p"});
    if (withAudio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k", "-ar", "48000"});
    // The sound is as long as the pictures: padded past the input's end.
    if (withAudio && !liveSound) args.insert(args.end(), {"-af", "apad", "-shortest"});
    args.insert(args.end(), {"-f", containerFor(scheme)});
    if (scheme == "icecast") args.insert(args.end(), {"-content_type", "video/mp2t"});
    // As one argument; ffmpeg knows its protocols by their lower-case names.
    args.push_back(scheme + address.substr(scheme.size()));

    int frames[2] = {-1, -1}, sound[2] = {-1, -1}, logEnd = -1;
    if (pipe2(frames, O_CLOEXEC) != 0) return refuse(std::strerror(errno));
    if (liveSound && pipe2(sound, O_CLOEXEC) != 0) {
        close(frames[0]);
        close(frames[1]);
        return refuse(std::strerror(errno));
    }
    if (!openLog(log_, logEnd)) logEnd = INHERITED_STREAM;
    const int spawned = spawnChild(ffmpeg, args, frames[0], NULL_STREAM, logEnd, encoder_, childSlot_,
                                   liveSound ? sound[0] : INHERITED_STREAM);
    close(frames[0]);
    if (sound[0] >= 0) close(sound[0]);
    if (logEnd >= 0) close(logEnd);
    pipe_ = frames[1];
    sound_ = sound[1];
    if (spawned != 0) {
        encoder_ = -1;
        return refuse("cannot start " + ffmpeg + ": " + std::strerror(spawned));
    }
    widenPipeBuffer(pipe_);
    writeWithoutBlocking(pipe_);
    if (sound_ >= 0) {
        widenPipeBuffer(sound_);
        writeWithoutBlocking(sound_);
    }
    stream_.start(layout, chromaFor(layout, true));
    if (const int failed = stream_.writeHeader(pipe_)) return refuse(failure(failed));
    std::string reason;
    if (!awaitOpen(reason)) return refuse(reason);
    return true;
}

// Until ffmpeg says its outputs are open, or ends (it could not open the
// address: its last line says why), within OPEN_LIMIT_MS; a stop request ends the wait.
bool StreamWriter::awaitOpen(std::string& reason) {
    for (int waited = 0; waited < OPEN_LIMIT_MS; waited += OPEN_SLICE_MS) {
        log_text_ += readLog(log_);
        if (log_text_.find(OPENED) != std::string::npos) return true;
        int status = 0;
        const pid_t ended = waitpid(encoder_, &status, WNOHANG);
        if (ended == encoder_) {
            encoder_ = -1;
            forgetChild(childSlot_);
            childSlot_ = -1;
            log_text_ += readLog(log_);
            reason = lastWords(log_text_, address_, status, "ffmpeg ended");
            return false;
        }
        if (stopSignal() != 0) {
            reason = "stopped while ffmpeg opened it";
            return false;
        }
        pollfd none = {-1, 0, 0};
        poll(&none, 0, OPEN_SLICE_MS);
    }
    reason = "ffmpeg did not open it within 20 seconds";
    return false;
}

void StreamWriter::holdScreen() { stream_.holdScreen(); }

bool StreamWriter::writeHeldFrame(std::string& error) {
    const int failed = stream_.writeHeldFrame(pipe_);
    if (failed == 0) return true;
    error = failure(failed);
    return false;
}

bool StreamWriter::appendSound(const int16_t* samples, size_t count, std::string& error) {
    if (sound_ < 0) return true;
    const int failed = writeFully(sound_, samples, count * sizeof(int16_t));
    if (failed == 0) return true;
    error = failure(failed);
    return false;
}

// A closed pipe means ffmpeg stopped: the receiver went away, or the
// connection broke. Its log says which.
std::string StreamWriter::failure(int code) {
    if (code != EPIPE) return "cannot stream to " + shownAddress(address_) + ": " + writeErrorText(code);
    // It is on its way out: a few seconds at most.
    const int status = awaitChild(encoder_, childSlot_, 5000);
    log_text_ += readLog(log_);
    return "the stream to " + shownAddress(address_) +
           " ended: " + lastWords(log_text_, address_, status, "ffmpeg stopped reading");
}

int StreamWriter::stopEncoder(bool kill) { return reapChild(encoder_, childSlot_, kill); }

bool StreamWriter::finish(std::string& error) {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (sound_ >= 0) close(sound_);
    sound_ = -1;
    const int status = stopEncoder(false);
    stream_.release();
    log_text_ += readLog(log_);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        error = "the stream to " + shownAddress(address_) +
                " ended: " + lastWords(log_text_, address_, status, "ffmpeg did not finish");
    discard();
    return ok;
}

void StreamWriter::discard() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (sound_ >= 0) close(sound_);
    sound_ = -1;
    stopEncoder(true);
    if (log_ >= 0) close(log_);
    log_ = -1;
    log_text_.clear();
    stream_.release();
}
