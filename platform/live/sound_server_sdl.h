// SDL's audio calls that wait on the sound server (sound_server_sdl.cpp), each given at most
// SOUND_SERVER_LIMIT_MS (or until a stop request). A sound server that
// accepts the connection and then never answers (PipeWire without its
// session manager, a frozen PulseAudio) would otherwise hold the program
// before any window opens. Once a call was given up, SDL's audio is left
// alone for the rest of the run: the stuck call may hold its locks.
#pragma once
#include <cstdint>
#include <string>

struct SDL_AudioSpec; // SDL's, declared here so that this header needs none of SDL's

constexpr int SOUND_SERVER_LIMIT_MS = 3000;
// Closing a device waits for its audio thread, which may be blocked in the
// sound server until it next asks for sound (seconds, on a sound server slow
// to start); a normal close takes two periods, about 50 ms.
constexpr int CLOSE_LIMIT_MS = 60;

// SDL_InitSubSystem(SDL_INIT_AUDIO), bounded. False with the reason.
bool initAudioWithin(std::string& reason);
// SDL_OpenAudioDevice, bounded: the device's id, or 0 with the reason when it failed or did not answer.
uint32_t openAudioDeviceWithin(const char* name, bool capture, const SDL_AudioSpec& want, SDL_AudioSpec& got,
                               int allowedChanges, std::string& reason);
// SDL_CloseAudioDevice, bounded by CLOSE_LIMIT_MS. A close that takes longer
// is left to finish on its own (the device makes no more callbacks once
// closing began) and SDL's audio is then left alone.
void closeAudioDeviceWithin(uint32_t device);
// A call was given up: no more calls into SDL's audio, not even to close it.
bool soundServerAbandoned();
// Why it was (one line); empty while none was.
const std::string& soundServerAbandonedWhy();
