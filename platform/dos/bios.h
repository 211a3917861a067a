// The BIOS video service, interrupt 10h, as functions.
#pragma once
#include <cstdint>

// AX = 1012h: set `count` DAC registers from `first`, three bytes each (red,
// green, blue). Each register keeps the low 6 bits of each byte.
void biosSetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);

// AX = 1017h: read `count` DAC registers from `first` into `rgb`, three bytes each.
void biosReadDacBlock(uint16_t first, uint16_t count, uint8_t* rgb);
