// Fuzzes the headless key script parser with arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<ScriptedKey> keys;
    std::string error;
    const bool ok = parseKeyScript(script, keys, error);
    // A verdict either way, never both, and every key is one or two bytes.
    if (ok != error.empty()) std::abort();
    if (!ok && !keys.empty()) std::abort();
    if (error.find('\n') != std::string::npos) std::abort();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].byteCount < 1 || keys[i].byteCount > 2 || keys[i].decimals > 9) std::abort();
        if (keys[i].byteCount == 2 && keys[i].bytes[0] != 0) std::abort();
    }
    return 0;
}
