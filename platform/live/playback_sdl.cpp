// An audio file as the live sound card's input (SDL2): the file plays on the
// default output and the DSP converts the frame being heard.
//
// The file is opened once, so a pipe (--input -, a process substitution)
// plays as well as a file. While an output device plays, its callback is the
// only reader: it hands the frames to the device and their card samples to a
// ring that the main thread samples. Without an output device the file runs
// on the monotonic clock, silently, and the main thread reads it itself.
//
// The frame heard at time t: at each callback, the frames handed so far less
// the device's latency; between callbacks, advanced by the time since, but
// never past what the last callback handed (less the latency). A device that
// is slow to start (PulseAudio may take two seconds to ask for its first
// period) or that stops asking therefore holds the heard frame still rather
// than letting the clock run ahead of the sound. The main thread's reads
// never go back: while the program keeps up it reads every frame in order,
// waiting when it is ahead; once more than about one capture period behind,
// it skips to the frame heard. At the file's end an Esc ends the run.
#include "platform/live/playback_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/audio/input_level.h"
#include "platform/devices/key_buffer.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_input_sdl.h"
#include "platform/live/live_sdl.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/media/audio_file.h"
#include "platform/text/quoted_text.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr Ticks NS_PER_SECOND = 1000000000ull;
constexpr int64_t NO_END = INT64_MAX;
// A device that has not asked for sound for this long is not waited for.
constexpr Ticks DEVICE_QUIET_NS = 3 * NS_PER_SECOND;

// The callback's while a device plays, else the main thread's. Never
// destroyed: a device the sound server did not let go of may still read it
// while the process exits.
AudioFile& file = *new AudioFile;
// A device that did not close may still be reading the file: it stays open.
bool fileHeldByDevice = false;
SampleRing heardRing; // the card samples of the frames handed to the device, by frame index

// Where the heard frame stood (live_audio.h): written by the callback, read
// by the main thread, through a sequence lock.
using Anchor = HeardAnchor;

std::atomic<uint32_t> anchorSeq{0};
std::atomic<int64_t> anchorFrame{0};
std::atomic<Ticks> anchorAt{0};
std::atomic<int64_t> anchorLimit{0};
std::atomic<int64_t> endFrame{NO_END}; // the index after the file's last frame, once the callback met it

void publishAnchor(int64_t frame, Ticks at, int64_t limit) {
    uint32_t s = anchorSeq.load(std::memory_order_relaxed);
    anchorSeq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    anchorFrame.store(frame, std::memory_order_relaxed);
    anchorAt.store(at, std::memory_order_relaxed);
    anchorLimit.store(limit, std::memory_order_relaxed);
    anchorSeq.store(s + 2, std::memory_order_release);
}

Anchor readAnchor() {
    for (;;) {
        uint32_t before = anchorSeq.load(std::memory_order_acquire);
        Anchor a = {anchorFrame.load(std::memory_order_relaxed), anchorAt.load(std::memory_order_relaxed),
                    anchorLimit.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && anchorSeq.load(std::memory_order_relaxed) == before) return a;
    }
}

struct PlaybackState {
    SDL_AudioDeviceID device = 0;
    uint32_t rateHz = 0;
    int channels = 0;
    int64_t latencyFrames = 0; // handed to the device but not heard yet
    Ticks lastRead = 0;        // the clock at the last sample read
    int64_t handedFrames = 0;  // audio thread only
    bool fileEnded = false;    // audio thread only
    uint64_t cursor = 0;       // the index after the last frame converted
    uint64_t behindFrames = 0; // further behind than this: skip to the present
    uint64_t batchFrames = 1;  // when ahead, wait until this many more are heard
    Ticks periodNs = 0;        // the device's period
    bool started = false;
    bool heard = false; // the file's first frame has been heard
    bool ended = false;
    std::string streamName; // the file's name, for the sound server's mixer
};

PlaybackState playback;

void SDLCALL playbackCallback(void*, Uint8* stream, int len) {
    const Ticks now = audioThreadNow();
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(playback.channels);
    const size_t frames = static_cast<size_t>(len) / frameBytes;
    size_t got = 0;
    if (!playback.fileEnded) {
        got = file.readFrames(reinterpret_cast<int16_t*>(stream), frames);
        if (got < frames) {
            playback.fileEnded = true;
            endFrame.store(playback.handedFrames + static_cast<int64_t>(got), std::memory_order_release);
        }
    }
    // SDL's stream buffer is aligned for its samples.
    heardRing.writeFrames(reinterpret_cast<const int16_t*>(stream), got, playback.channels, now);
    // After the end the device gets silence; the clock goes on.
    std::memset(stream + got * frameBytes, 0, static_cast<size_t>(len) - got * frameBytes);
    const int64_t before = playback.handedFrames;
    playback.handedFrames += static_cast<int64_t>(frames);
    publishAnchor(before - playback.latencyFrames, now, playback.handedFrames - playback.latencyFrames);
}

int64_t heardAt(const Anchor& a, Ticks t) { return heardFrameAt(a, t, playback.rateHz); }
Ticks dueAt(const Anchor& a, uint64_t frame) { return frameDueAt(a, frame, playback.rateHz); }

uint32_t anchorSeen = 0;
bool anchorMoved() { return anchorSeq.load(std::memory_order_acquire) != anchorSeen; }

void startPlaying() {
    playback.started = true;
    const Ticks now = machine->now();
    if (playback.device != 0) {
        // Nothing is heard before the device's first callback.
        publishAnchor(-playback.latencyFrames, now, -playback.latencyFrames);
        SDL_PauseAudioDevice(playback.device, 0);
    } else {
        publishAnchor(0, now, NO_END);
    }
}

// The frame heard now. A device that has not asked for sound for a long
// while (or never yet) no longer holds the heard frame back: the file goes on
// on the clock, as without a device.
int64_t heardNow(const Anchor& a, Ticks now) {
    if (playback.device != 0 && now > a.at + DEVICE_QUIET_NS) {
        return heardFrameAt({a.frame, a.at, NO_END}, now, playback.rateHz);
    }
    return heardAt(a, now);
}

// The frame heard now, mixed to mono, 16-bit (its high byte plus 128 is the card sample).
int16_t convertFileWide() {
    ++runStats.samplesRead;
    if (!playback.started) startPlaying();
    for (;;) {
        const Anchor a = readAnchor();
        const Ticks now = machine->now();
        playback.lastRead = now;
        const int64_t heard = heardNow(a, now);
        const int64_t c = static_cast<int64_t>(playback.cursor);
        if (heard > c + static_cast<int64_t>(playback.behindFrames)) {
            // A little short of the frame heard, so that the next conversions,
            // the rest of this drawing step, need not wait for the sound.
            int64_t to = heard - static_cast<int64_t>(playback.batchFrames);
            runStats.samplesSkipped += static_cast<uint64_t>(to - c);
            playback.cursor = static_cast<uint64_t>(to);
            break;
        }
        if (c <= heard || stopRequested != 0) break;
        // Ahead of the sound: sleep until a few more frames are heard, which
        // the next conversions then take without waiting. When the device is
        // late with its next period, until it comes (or a period has passed).
        const Ticks due = dueAt(a, playback.cursor + playback.batchFrames);
        const int64_t wanted = static_cast<int64_t>(playback.cursor + playback.batchFrames);
        if (wanted <= a.limit || playback.device == 0) {
            liveWaitFor([] { return false; }, due);
            playback.lastRead = std::max(now, due); // woken no sooner
            break;
        }
        anchorSeen = anchorSeq.load(std::memory_order_acquire);
        liveWaitFor(anchorMoved, std::max(due, now + playback.periodNs));
    }
    const uint64_t n = playback.cursor++;
    int16_t sample = 0; // silence
    bool atEnd = false;
    if (playback.device != 0) {
        const int64_t end = endFrame.load(std::memory_order_acquire);
        atEnd = static_cast<int64_t>(n) >= end;
        if (!atEnd && heardRing.readWideAt(n, sample)) noteSampleDrawn(dueAt(readAnchor(), n));
        if (!atEnd) heardRing.markRead(n + 1);
    } else {
        atEnd = !file.wideSampleAt(n, sample) && n >= file.frames();
        if (!atEnd) noteSampleDrawn(dueAt(readAnchor(), n));
    }
    if (atEnd) sample = 0;
    const bool last = playback.device != 0
                          ? static_cast<int64_t>(playback.cursor) >= endFrame.load(std::memory_order_acquire)
                          : playback.cursor >= file.frames();
    if (!playback.ended && (atEnd || last)) {
        playback.ended = true;
        pushKeyByte(ESC);
    }
    return sample;
}

uint8_t convertFile() { return cardSample(convertFileWide()); }

const AudioSourceOps fileSource = {convertFile};

bool openOutput(std::string& reason) {
    SDL_AudioSpec want = {};
    want.freq = static_cast<int>(playback.rateHz);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(std::min(playback.channels, 255));
    want.samples = static_cast<Uint16>(capturePeriodSamples(playback.rateHz) * 2);
    want.callback = playbackCallback;
    SDL_AudioSpec got = {};
    if (playback.channels > 8) {
        reason = "too many channels to play";
        return false;
    }
    // The sound server's mixer lists the stream under the file's name.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, playback.streamName.c_str());
    // No changes allowed: SDL converts to whatever the device takes.
    SDL_AudioDeviceID device = openAudioDeviceWithin(nullptr, false, want, got, 0, reason);
    if (device == 0) return false;
    playback.device = device;
    // What the device holds beyond the buffer being filled, plus its own.
    playback.latencyFrames = static_cast<int64_t>(got.samples) + playback.rateHz / 200;
    playback.periodNs = static_cast<Ticks>(got.samples) * NS_PER_SECOND / playback.rateHz;
    return true;
}

} // namespace

bool startPlayback(const std::string& path, bool quiet, std::string& reason) {
    stopPlayback();
    if (fileHeldByDevice) {
        reason = "the sound server still holds the last file";
        return false;
    }
    playback = PlaybackState{};
    heardRing.reset();
    endFrame.store(NO_END, std::memory_order_relaxed);
    if (!file.open(path, reason)) return false;
    const size_t slash = path.find_last_of('/');
    playback.streamName = slash == std::string::npos ? path : path.substr(slash + 1);
    playback.rateHz = file.rateHz();
    playback.channels = file.channels();
    playback.behindFrames = capturePeriodSamples(playback.rateHz);
    playback.batchFrames = std::max<uint64_t>(playback.rateHz / 1000, 1);

    std::string why;
    if (initLiveAudioSubsystem(why) && openOutput(why)) {
        // The device's callback starts at the first conversion.
    } else if (!quiet) {
        std::fprintf(stderr, "kaleidoscope: cannot play %s (%s); showing it silently\n",
                     path == "-" ? "standard input" : shownName(path).c_str(), why.c_str());
    }
    syncAudioThreadClock();
    audioSource = &fileSource;
    return true;
}

int16_t playbackWideSample() { return convertFileWide(); }

bool playbackHeard() {
    if (!playback.heard && playback.started) {
        playback.heard = playback.device == 0 || heardNow(readAnchor(), machine->now()) >= 0;
    }
    return playback.heard;
}

Ticks playbackSampleTime() { return playback.lastRead; }

void stopPlayback() {
    if (fileHeldByDevice) return;
    if (playback.device != 0) {
        closeAudioDeviceWithin(playback.device);
        // Not closed (or never asked to, once the sound server was given up):
        // its callback may still run, so the file is left to the exit.
        if (soundServerAbandoned()) {
            fileHeldByDevice = true;
            return;
        }
    }
    playback.device = 0;
    file.close();
}
