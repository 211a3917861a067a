// The headless key script: "0.5=c,1=up,2.25=f3".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScriptedKey {
    // Time in seconds as a decimal: mantissa / 10^decimals.
    uint64_t mantissa;
    uint32_t decimals;
    uint8_t bytes[2];
    uint8_t byteCount;
};

// Keys sorted by time; keys of the same time stay in the order given. On
// error, `error` names the item that is wrong.
bool parseKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error);

// Key name or single character to DOS bytes; false for an unknown name.
bool keyBytesForName(const std::string& name, uint8_t bytes[2], uint8_t& count);
