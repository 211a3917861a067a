// Boot and shut-down in the browser: the page passes a command line (the
// deterministic mode's is the headless machine's) and the sound input it
// opened in the environment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audio/input_level.h"
#include "platform/cli/options.h"
#include "platform/devices/dsp_device.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/startup.h"
#include "platform/headless/headless_machine.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/web/web_machine.h"

namespace {

// The level stage: live always (its keys change the gain), headless only
// when asked for, as on the desktop, so that without the options every
// sample is as read.
void insertLevelStage() {
    if (audioSource == nullptr || (options.headless && options.gain == 0 && !options.autoGain)) return;
    resetInputLevel();
    if (options.autoGain) setAutomaticGain();
    if (options.gain != 0) setFixedGain(options.gain);
    insertInputLevel(options.headless ? convertHeadlessWide : readWebWide);
}

const char* envText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

void bootMachine(int argc, char** argv) {
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help: std::fputs(helpText().c_str(), stdout); std::exit(0);
    case ParseOutcome::Version: std::printf("%s\n", VERSION_TEXT); std::exit(0);
    case ParseOutcome::Misuse: std::fprintf(stderr, "kaleidoscope: %s\n%s\n", error.c_str(), USAGE_LINE); std::exit(2);
    case ParseOutcome::Run: break;
    }
    bool sourceOpen = false;
    if (options.headless) {
        sourceOpen = startHeadless(options.input, options.keyScript, options.frames, error);
        frameSink = webHeadlessFrame;
    } else {
        machine = &webMachine;
        clockRates = REAL_TIME_RATES;
        sourceOpen = startWebInput(error);
        startWebDisplay(envText("KALEIDO_INPUT_NAME"), std::getenv("KALEIDO_INPUT_CAPTURING") != nullptr);
    }
    if (!sourceOpen) {
        // The platform's own line; the program then finds no sound card.
        std::fprintf(stderr, "kaleidoscope: %s\n", error.c_str());
        audioSource = nullptr;
    }
    insertLevelStage();
    attachDac();
    if (audioSource != nullptr) attachDsp();
}

int shutdownMachine() {
    std::fflush(stdout);
    return 0;
}
