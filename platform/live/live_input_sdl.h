// The live machine's one front door to sound: the --input file played in
// real time and sampled as heard, the monitor of the default output, a named
// capture device, or the default capture device. Behind it, capture
// (capture_sdl.cpp) and playback (playback_sdl.cpp) know nothing of each
// other; this door owns SDL's audio subsystem they share.
#pragma once
#include <string>

#include "platform/machine/clock.h"

// What the live sound input is asked for, handed over at start-up.
struct LiveAudioConfig {
    std::string input;    // an audio file to play and sample; empty: capture
    bool monitor = false; // capture what the default output plays
    std::string device;   // a capture device by (part of) its name; empty: the default
    std::string capture;  // the capture back-end: sdl, pulse, pipewire or auto; empty: KALEIDO_CAPTURE, else auto
    bool quiet = false;   // no warnings that the run goes on without sound
};

// Opens the input and makes it the machine's audio source. On failure returns
// false with the reason (one line); the DSP is then absent.
bool openLiveAudio(const LiveAudioConfig& config, std::string& reason);
// What the open input is called, for the window's title and its no-sound
// hint: the file's name, or the capture device's; and whether it captures.
std::string liveInputName();
bool liveInputCaptures();

// For a recording of what is captured: the capture's rate (0 when nothing is
// captured), and from keepLiveSound on, the captured sound handed to the
// recorder at each frame, the first frame starting it.
uint32_t liveCaptureRateHz();
// The open input's sample as the level stage reads it (16-bit, before the
// card's conversion); null when there is none.
int16_t (*liveWideSource())();
// When that source read its last sample; null when there is none.
Ticks (*liveSampleTime())();
void keepLiveSound();
// Whether the sound is on: captured sound is from the start; a file's is
// once its first frame is heard (a device may take a second or two to ask
// for it). A recording takes its first frame then.
bool liveSoundHeard();
// At each frame the recording takes (`frame`, in the machine's count): what
// was captured since the last call goes to the recorder, in step with the
// frames.
void passLiveSound(uint64_t frame);

// Closes whichever input is open and SDL's audio subsystem.
void closeLiveAudio();

// --list-devices: prints the capture devices, one per line, through the
// back-end `capture` names (as LiveAudioConfig's). Returns the exit status.
int listCaptureDevices(const std::string& capture);

// SDL's audio subsystem with the live machine's hints (idempotent); false with the reason.
bool initLiveAudioSubsystem(std::string& reason);
