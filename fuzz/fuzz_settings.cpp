// Fuzzes the settings file: the input is its text, merged under a command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/cli/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* const argv[] = {"kaleidoscope", "--fullscreen", nullptr};
    Options parsed;
    std::string error;
    if (parseOptions(2, argv, parsed, error) != ParseOutcome::Run) std::abort();
    const SettingsOutcome outcome = applySettingsText("kaleidoscope.conf", text, 2, argv, parsed, error);
    // A refusal names the file, in one line; a merge keeps the command line.
    if ((outcome == SettingsOutcome::Misuse) == error.empty()) std::abort();
    if (outcome == SettingsOutcome::Misuse && error.rfind("kaleidoscope.conf", 0) != 0) std::abort();
    if (error.find('\n') != std::string::npos) std::abort();
    if (outcome == SettingsOutcome::Applied && (!parsed.fullscreen || parsed.headless)) std::abort();
    if (outcome == SettingsOutcome::Applied && parsed.monitor && !parsed.device.empty()) std::abort();
    return 0;
}
