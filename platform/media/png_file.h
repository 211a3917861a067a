// Screens as 8-bit indexed PNG files: one pixel per frame-buffer byte, the
// DAC's 256 registers as the palette (6-bit levels expanded to 8 bits).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/output_file.h"

// The libpng in use ("1.6.39").
const char* pngVersion();

// Writes to a temporary name beside `path` and renames it at the end, so a
// failed write never leaves a file under `path`. On failure `error` says why.
// At `scale` each pixel is a scale x scale square (nearest neighbour).
bool writeScreenPng(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& error,
                    int scale = 1);

// The same, for one picture after another: the memory libpng works in, the
// output buffer and the temporary name are made once and reused, so writing
// a picture allocates nothing once the first is written.
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool write(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, int scale,
               std::string& error);

    // Working memory for libpng and zlib, handed out in order and taken back
    // whole after each picture; beyond it, the heap.
    struct Arena {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size = 0;
        size_t used = 0;
    };

private:
    Arena arena_;
    std::unique_ptr<uint8_t[]> buffer_; // bytes on their way to the file
    std::unique_ptr<uint8_t[]> row_;    // one scaled row
    OutputFile out_;
};
