// Screens as 8-bit indexed PNG files: one pixel per frame-buffer byte, the
// DAC's 256 registers as the palette (6-bit levels expanded to 8 bits).
#pragma once
#include <cstdint>
#include <string>

// Writes to a temporary name beside `path` and renames it at the end, so a
// failed write never leaves a file under `path`. On failure `error` says why.
// The libpng in use ("1.6.39").
const char* pngVersion();

bool writeScreenPng(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& error);
