// Unsigned LEB128, as session files write their numbers: seven bits a byte,
// the lowest first, the top bit set on every byte but the last.
#pragma once
#include <cstdint>
#include <vector>

inline void putVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}
