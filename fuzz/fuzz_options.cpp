// Fuzzes the command-line parser: the input, split at NUL bytes, is argv.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"kaleidoscope"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    Options parsed;
    std::string error;
    const ParseOutcome outcome = parseOptions(static_cast<int>(args.size()), argv.data(), parsed, error);
    // Misuse always says why, in one line; anything else says nothing.
    if ((outcome == ParseOutcome::Misuse) == error.empty()) std::abort();
    if (error.find('\n') != std::string::npos) std::abort();
    if (outcome == ParseOutcome::Run) {
        if (parsed.headless && parsed.input.empty()) std::abort();
        if (parsed.frames == 0 || parsed.frames < -1) std::abort();
    }
    return 0;
}
