// The live machine (SDL2): placeholder until the window and sound card land.
#include <cstdio>
#include <string>

#include "platform/live.h"
#include "platform/machine.h"

namespace {
// Time stands still at 0 here, and waitUntil returns at once whatever tick it is given.
Ticks nowTicks() { return 0; }
void waitUntil(Ticks) {}
bool openDisplay(char* reason, size_t size) {
    // snprintf cuts the text to `size` and terminates it, so a short buffer is not overrun.
    std::snprintf(reason, size, "the live display is not built yet");
    return false;
}
void closeDisplay() {}
void pollKeys() {}
void waitForKey() {}
void interruptsChanged(bool) {}
} // namespace

const MachineOps liveMachine = {"live", nowTicks, waitUntil, openDisplay, closeDisplay,
                                pollKeys, waitForKey, interruptsChanged};

bool startLiveAudio(std::string& reason) {
    // Only the reason is set; audioSource is left as it was.
    reason = "no capture device";
    return false;
}
void stopLiveAudio() {}
int listCaptureDevices() { return 0; }
std::string liveStatsJson() { return ""; }
