// SDL's audio calls that may wait on the sound server (SDL2), each on a
// thread of its own and given up after a time limit or a stop request.
#include "platform/live/sound_server_sdl.h"

#include <SDL.h>

#include <chrono>
#include <string>

#include "platform/live/bounded_call.h"
#include "platform/machine/machine.h"

namespace {

bool abandoned = false; // a call into SDL's audio never came back
std::string abandonedWhy;

bool stopAsked() { return stopRequested != 0; }

// Runs `call` within the limit; false with the reason when it did not come back.
template <class R, class Call>
bool answered(Call call, R& result, std::string& reason) {
    if (abandoned) {
        reason = abandonedWhy;
        return false;
    }
    switch (callWithin(call, std::chrono::milliseconds(SOUND_SERVER_LIMIT_MS), stopAsked, result)) {
    case BoundedOutcome::Done: return true;
    case BoundedOutcome::TimedOut:
        reason = "the sound server did not answer within " + std::to_string(SOUND_SERVER_LIMIT_MS / 1000) + " s";
        break;
    case BoundedOutcome::Stopped: reason = "stopped while waiting for the sound server"; break;
    }
    abandoned = true;
    abandonedWhy = reason;
    return false;
}

} // namespace

bool initAudioWithin(std::string& reason) {
    struct Outcome {
        int status = -1;
        std::string error;
    };
    Outcome outcome;
    if (!answered(
            [] {
                Outcome o;
                o.status = SDL_InitSubSystem(SDL_INIT_AUDIO);
                if (o.status != 0) o.error = SDL_GetError(); // SDL's error is per thread
                return o;
            },
            outcome, reason)) {
        return false;
    }
    if (outcome.status != 0) {
        reason = "cannot start audio: " + outcome.error;
        return false;
    }
    return true;
}

uint32_t openAudioDeviceWithin(const char* name, bool capture, const SDL_AudioSpec& want, SDL_AudioSpec& got,
                               int allowedChanges, std::string& reason) {
    struct Outcome {
        SDL_AudioDeviceID device = 0;
        SDL_AudioSpec got = {};
        std::string error;
    };
    Outcome outcome;
    const std::string device = name != nullptr ? name : "";
    const bool named = name != nullptr;
    if (!answered(
            [device, named, capture, want, allowedChanges] {
                Outcome o;
                o.device = SDL_OpenAudioDevice(named ? device.c_str() : nullptr, capture ? 1 : 0, &want, &o.got,
                                               allowedChanges);
                if (o.device == 0) o.error = SDL_GetError();
                return o;
            },
            outcome, reason)) {
        return 0;
    }
    if (outcome.device == 0) reason = outcome.error;
    got = outcome.got;
    return outcome.device;
}

void closeAudioDeviceWithin(uint32_t device) {
    if (device == 0 || abandoned) return;
    bool closed = false;
    // A stop request is what brought us here: only the time limit counts.
    const BoundedOutcome outcome = callWithin(
        [device] {
            SDL_CloseAudioDevice(device);
            return true;
        },
        std::chrono::milliseconds(CLOSE_LIMIT_MS), [] { return false; }, closed);
    if (outcome == BoundedOutcome::Done) return;
    abandoned = true;
    abandonedWhy = "the sound server did not let go of a device";
}

bool soundServerAbandoned() { return abandoned; }

const std::string& soundServerAbandonedWhy() { return abandonedWhy; }
