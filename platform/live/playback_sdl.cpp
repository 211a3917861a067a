// The live sound card's input from an audio file (SDL2): the file plays on
// the default output and the DSP converts the frame being heard.
//
// Two readers of the same file: the playback callback streams one to the
// device, the main thread samples the other, so no reader is shared between
// threads. The frame heard at time t is the frames handed to the device less
// its latency at the last callback, advanced by the time since. The main
// thread's reads never go back: while the program keeps up it reads every
// frame in order, waiting when it is ahead; once more than about one capture
// period behind, it skips to the frame heard. Without an output device the
// file runs on the monotonic clock, silently. At its end an Esc ends the run.
#include "platform/live/playback_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices/key_buffer.h"
#include "platform/live/live.h"
#include "platform/live/live_audio.h"
#include "platform/live/live_input.h"
#include "platform/live/sound_server_sdl.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/input_level.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/media/audio_file.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t SILENCE = 128;
constexpr Ticks NS_PER_SECOND = 1000000000ull;

AudioFile playedFile;  // the playback callback's
AudioFile sampledFile; // the main thread's

// Where the heard frame stood at a moment: frame `frame` was heard at `at`.
// Written by the callback, read by the main thread, through a sequence lock.
struct Anchor {
    int64_t frame;
    Ticks at;
};

std::atomic<uint32_t> anchorSeq{0};
std::atomic<int64_t> anchorFrame{0};
std::atomic<Ticks> anchorAt{0};

void publishAnchor(int64_t frame, Ticks at) {
    uint32_t s = anchorSeq.load(std::memory_order_relaxed);
    anchorSeq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    anchorFrame.store(frame, std::memory_order_relaxed);
    anchorAt.store(at, std::memory_order_relaxed);
    anchorSeq.store(s + 2, std::memory_order_release);
}

Anchor readAnchor() {
    for (;;) {
        uint32_t before = anchorSeq.load(std::memory_order_acquire);
        Anchor a = {anchorFrame.load(std::memory_order_relaxed), anchorAt.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && anchorSeq.load(std::memory_order_relaxed) == before) return a;
    }
}

struct PlaybackState {
    SDL_AudioDeviceID device = 0;
    uint32_t rateHz = 0;
    int channels = 0;
    int64_t latencyFrames = 0; // handed to the device but not heard yet
    int64_t handedFrames = 0;  // audio thread only
    uint64_t cursor = 0;       // the index after the last frame converted
    uint64_t behindFrames = 0; // further behind than this: skip to the present
    uint64_t batchFrames = 1;  // when ahead, wait until this many more are heard
    bool started = false;
    bool ended = false;
    std::string streamName; // the file's name, for the sound server's mixer
};

PlaybackState playback;

void SDLCALL playbackCallback(void*, Uint8* stream, int len) {
    Ticks now = audioThreadNow();
    size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(playback.channels);
    size_t frames = static_cast<size_t>(len) / frameBytes;
    publishAnchor(playback.handedFrames - playback.latencyFrames, now);
    size_t got = playedFile.readFrames(reinterpret_cast<int16_t*>(stream), frames);
    // After the end the device gets silence; the clock goes on.
    std::memset(stream + got * frameBytes, 0, static_cast<size_t>(len) - got * frameBytes);
    playback.handedFrames += static_cast<int64_t>(frames);
}

int64_t heardAt(const Anchor& a, Ticks t) {
    int64_t since = t >= a.at ? static_cast<int64_t>((t - a.at) * playback.rateHz / NS_PER_SECOND)
                              : -static_cast<int64_t>((a.at - t) * playback.rateHz / NS_PER_SECOND);
    return a.frame + since;
}

// When frame `frame` is (or was) heard.
Ticks dueAt(const Anchor& a, uint64_t frame) {
    int64_t ahead = static_cast<int64_t>(frame) - a.frame;
    if (ahead >= 0) {
        return a.at + (static_cast<Ticks>(ahead) * NS_PER_SECOND + playback.rateHz - 1) / playback.rateHz;
    }
    Ticks back = static_cast<Ticks>(-ahead) * NS_PER_SECOND / playback.rateHz;
    return a.at > back ? a.at - back : 1;
}

bool neverReady() { return false; }

void startPlaying() {
    playback.started = true;
    Ticks now = machine->now();
    publishAnchor(-playback.latencyFrames, now);
    if (playback.device != 0) SDL_PauseAudioDevice(playback.device, 0);
}

// The frame heard now, mixed to mono, 16-bit (its high byte plus 128 is the card sample).
int16_t convertFileWide() {
    ++runStats.samplesRead;
    if (!playback.started) startPlaying();
    Anchor a = readAnchor();
    int64_t heard = heardAt(a, machine->now());
    int64_t c = static_cast<int64_t>(playback.cursor);
    if (heard > c + static_cast<int64_t>(playback.behindFrames)) {
        // A little short of the frame heard, so that the next conversions,
        // the rest of this drawing step, need not wait for the sound.
        int64_t to = heard - static_cast<int64_t>(playback.batchFrames);
        runStats.samplesSkipped += static_cast<uint64_t>(to - c);
        playback.cursor = static_cast<uint64_t>(to);
    } else if (c > heard) {
        // Ahead of the sound: sleep until a few more frames are heard, which
        // the next conversions then take without waiting.
        liveWaitFor(neverReady, dueAt(a, playback.cursor + playback.batchFrames));
    }
    uint64_t n = playback.cursor++;
    int16_t sample = 0; // silence
    if (n < sampledFile.frames() && !sampledFile.wideSampleAt(n, sample)) sample = 0;
    if (n < sampledFile.frames()) noteSampleDrawn(dueAt(readAnchor(), n));
    if (!playback.ended && playback.cursor >= sampledFile.frames()) {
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
    return true;
}

} // namespace

bool startPlayback(const std::string& path, bool quiet, std::string& reason) {
    stopPlayback();
    playback = PlaybackState{};
    if (!sampledFile.open(path, reason)) return false;
    if (!playedFile.open(path, reason)) return false;
    const size_t slash = path.find_last_of('/');
    playback.streamName = slash == std::string::npos ? path : path.substr(slash + 1);
    playback.rateHz = sampledFile.rateHz();
    playback.channels = sampledFile.channels();
    playback.behindFrames = capturePeriodSamples(playback.rateHz);
    playback.batchFrames = std::max<uint64_t>(playback.rateHz / 1000, 1);

    std::string why;
    if (initLiveAudioSubsystem(why) && openOutput(why)) {
        // The device's callback starts at the first conversion.
    } else if (!quiet) {
        std::fprintf(stderr, "kaleidoscope: cannot play %s (%s); showing it silently\n", path.c_str(), why.c_str());
    }
    syncAudioThreadClock();
    audioSource = &fileSource;
    return true;
}

int16_t playbackWideSample() { return convertFileWide(); }

void stopPlayback() {
    if (playback.device != 0) SDL_CloseAudioDevice(playback.device);
    playback.device = 0;
    playedFile.close();
    sampledFile.close();
}
