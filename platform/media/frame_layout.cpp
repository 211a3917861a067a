// The recorded picture's size and the screen's place in it.
#include "platform/media/frame_layout.h"

#include <algorithm>

#include "platform/devices/frame_buffer.h"

// Either derives the picture size from a scale or, given a size, picks the largest whole scale
// that fits and centres the screen in it; the layout is reset first, so a refusal leaves the
// defaults.
bool layoutFrame(int scale, int width, int height, int defaultScale, FrameLayout& layout, std::string& reason) {
    layout = FrameLayout{};
    if (width == 0 && height == 0) {
        layout.scale = scale != 0 ? scale : defaultScale;
        layout.width = FRAME_WIDTH * layout.scale;
        layout.height = FRAME_HEIGHT * layout.scale;
        return true;
    }
    // Each division rounds down and the tighter side wins: 1366x768 gives min(2, 1) = 1. A single
    // zero dimension gives 0 and is refused.
    const int fits = std::min(width / FRAME_WIDTH, height / FRAME_HEIGHT);
    if (fits < 1) {
        reason = "a video size of " + std::to_string(width) + "x" + std::to_string(height) +
                 " cannot hold the 640x480 picture";
        return false;
    }
    if (scale > fits) {
        reason = "the picture at scale " + std::to_string(scale) + " does not fit in " + std::to_string(width) + "x" +
                 std::to_string(height);
        return false;
    }
    layout.scale = scale != 0 ? scale : fits;
    layout.width = width;
    layout.height = height;
    // Rounded down to even after halving: 1366 wide at scale 1 leaves 726, half is 363, so left is
    // 362.
    layout.left = (width - FRAME_WIDTH * layout.scale) / 2 / 2 * 2;
    layout.top = (height - FRAME_HEIGHT * layout.scale) / 2 / 2 * 2;
    return true;
}
