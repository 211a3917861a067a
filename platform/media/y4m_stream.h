// The screen as a YUV4MPEG2 stream: 640 x 480 at 60 frames a second, 4:4:4
// studio-range BT.601, so single-pixel points keep their colour. Both the
// .y4m file and the pipe into ffmpeg carry it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/frame_convert.h"

class Y4mStream {
public:
    // Makes room for a frame; the held frame starts black.
    void start();
    void release();

    // The screen as it stands becomes the held frame. Only what changed
    // since the last call is converted again.
    void holdScreen();

    // 0, or the errno of the write that failed.
    int writeHeader(int fd) const;
    int writeHeldFrame(int fd) const;

private:
    std::unique_ptr<uint8_t[]> frame_; // "FRAME\n" and the three planes, as written
    std::unique_ptr<uint8_t[]> shownPixels_;
    YuvPalette palette_ = {};
    YuvPalette newPalette_ = {};
    uint32_t paletteStamp_ = 0;
    bool converted_ = false;
};
