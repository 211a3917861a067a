// The replay machine: the conversions return the session's values in order,
// and at each place in the program's work the keys that became visible there
// go into the buffer and the frames presented there go to the recorder, with
// their recorded numbers and times. The clock is the live run's: it stands at
// the time of the last frame handed on and moves with the program's waits.
//
// The run ends where the live run did, with its keys; a session that ends
// early ends it with an Esc once its values are used up.
#include "platform/headless/replay_machine.h"

#include <algorithm>
#include <utility>

#include "platform/devices/key_buffer.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/work_place.h"
#include "platform/media/recorder.h"
#include "platform/session/session_maps.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t SILENCE = 0x80;

struct ReplayState {
    Session session;
    Ticks now = 0;
    size_t nextSample = 0;
    size_t nextKey = 0;
    size_t nextFrame = 0;
    bool ended = false;
    bool stopTaken = false;
    // The sound handed to the recorder so far: its track starts at the first frame.
    bool anyFrame = false;
    uint64_t firstFrame = 0;
    size_t soundPassed = 0;
};

ReplayState replay;

void endRun() {
    if (replay.ended) return;
    replay.ended = true;
    pushKeyByte(ESC);
}

// The sound up to the end of frame `frame`, as the live machine passed it on with each frame.
void passSoundTo(uint64_t frame) {
    const Session& s = replay.session;
    if (s.soundRateHz == 0) return;
    const uint64_t due = (frame - replay.firstFrame + 1) * s.soundRateHz / FRAMES_PER_SECOND;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(due, s.sound.size()));
    if (end > replay.soundPassed) {
        recordSound(s.sound.data() + replay.soundPassed, end - replay.soundPassed);
        replay.soundPassed = end;
    }
}

// What became visible at this place: keys first put in by the live machine,
// frames it presented.
void placeReached() {
    const Session& s = replay.session;
    while (replay.nextKey < s.keys.size() && s.keys[replay.nextKey].place <= workPlace) {
        const SessionKey& key = s.keys[replay.nextKey++];
        if (key.stop) {
            replaceKeysWith(key.byte);
        } else {
            pushKeyByte(key.byte);
        }
    }
    while (replay.nextFrame < s.frames.size() && s.frames[replay.nextFrame].place <= workPlace) {
        const SessionFrame& frame = s.frames[replay.nextFrame++];
        replay.now = std::max(replay.now, frame.ns);
        if (!replay.anyFrame) replay.firstFrame = frame.frame;
        replay.anyFrame = true;
        ++runStats.framesShown;
        if (frameSink != nullptr) frameSink(frame.frame);
        passSoundTo(frame.frame);
    }
}

uint8_t convertReplayed() {
    ++runStats.samplesRead;
    const std::vector<uint8_t>& samples = replay.session.samples;
    if (replay.nextSample < samples.size()) return samples[replay.nextSample++];
    endRun();
    return SILENCE;
}

const AudioSourceOps replaySource = {convertReplayed};

Ticks nowTicks() { return replay.now; }

void waitUntil(Ticks t) { replay.now = std::max(replay.now, t); }

bool openDisplay(char*, size_t) { return true; }
void closeDisplay() {}
void interruptsChanged(bool) {}

// A stop request here (a signal) ends the replay as it ends a headless run.
void pollKeys() {
    if (stopRequested != 0 && !replay.stopTaken) {
        replay.stopTaken = true;
        replay.ended = true;
        replaceKeysWith(ESC);
    }
}

// The keys of this place came with it; a wait the session has no key for is its end.
void waitForKey() {
    pollKeys();
    if (keyBytesWaiting() == 0) {
        replay.ended = true;
        pushKeyByte(ESC);
    }
}

} // namespace

const MachineOps replayMachine = {
    "replay", nowTicks, waitUntil, openDisplay, closeDisplay, pollKeys, waitForKey, interruptsChanged,
};

void startReplay(Session&& session) {
    replay = ReplayState{};
    replay.session = std::move(session);
    clockRates = REAL_TIME_RATES;
    machine = &replayMachine;
    audioSource = &replaySource;
    workPlaceReached = placeReached;
    serveSessionMaps(replay.session);
}

uint32_t replaySoundRateHz() { return replay.session.sound.empty() ? 0 : replay.session.soundRateHz; }

void passRemainingReplaySound() {
    const Session& s = replay.session;
    if (s.soundRateHz == 0 || replay.soundPassed >= s.sound.size()) return;
    recordSound(s.sound.data() + replay.soundPassed, s.sound.size() - replay.soundPassed);
    replay.soundPassed = s.sound.size();
}
