// The screen as a YUV4MPEG2 stream at 60 frames a second, BT.601 studio
// range. Both the .y4m file and the pipe into ffmpeg carry it.
//
// At 4:4:4 every pixel keeps its own colour, so single-pixel points do too.
// A lossy video is stored at 4:2:0 (one colour per 2 x 2 pixels): scaled by
// an even factor, each 2 x 2 block is one screen pixel, so the stream can be
// 4:2:0 itself and lose nothing, and the encoder has nothing to convert.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/frame_convert.h"
#include "platform/media/frame_layout.h"

enum class Chroma { Full444, Quarter420 };

// Quarter420 only where it loses nothing: an even scale.
Chroma chromaFor(const FrameLayout& layout, bool lossy);

class Y4mStream {
public:
    // Makes room for a frame of `layout`; the held frame starts black.
    void start(const FrameLayout& layout, Chroma chroma);
    void release();

    // The screen as it stands becomes the held frame. Only what changed
    // since the last call is converted again.
    void holdScreen();

    // 0, or the errno of the write that failed.
    int writeHeader(int fd) const;
    int writeHeldFrame(int fd) const;

private:
    void expandPlane(const uint8_t* source, uint8_t* plane, int planeWidth, int left, int top, int scale) const;

    FrameLayout layout_;
    Chroma chroma_ = Chroma::Full444;
    char header_[96] = {};
    size_t frameBytes_ = 0;
    std::unique_ptr<uint8_t[]> screen_; // the three 640 x 480 planes
    std::unique_ptr<uint8_t[]> frame_;  // "FRAME\n" and the planes as written; null when that is screen_ itself
    std::unique_ptr<uint8_t[]> shownPixels_;
    YuvPalette palette_ = {};
    YuvPalette newPalette_ = {};
    uint32_t paletteStamp_ = 0;
    bool converted_ = false;
};
