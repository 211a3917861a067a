// The program's 16-bit wrap: a value's low 16 bits read as a signed number.
#pragma once
#include <cstdint>

// Sums of coordinates, numbers read from a map file and table entries are all
// kept in 16 bits, wrapping. The wrap is done in a wider type, since in C++17
// a narrowing conversion to a signed type is implementation-defined.
inline int16_t wrap16(long long value) {
    const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
    return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000 : static_cast<int32_t>(low));
}
