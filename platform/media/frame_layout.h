// How the 640 x 480 screen sits in a recorded picture: a whole scale,
// nearest neighbour (each pixel a square of scale x scale), and for a chosen
// video size the largest such scale that fits, centred on black.
#pragma once
#include <string>

struct FrameLayout {
    int scale = 1;
    int width = 640; // the whole picture
    int height = 480;
    int left = 0; // where the screen starts in it (even, so 4:2:0 chroma stays aligned)
    int top = 0;
};

constexpr int MAX_SCALE = 4;

// `scale`: --scale, 0 when not given (then `defaultScale`, or the largest that
// fits a video size). `width` x `height`: --video-size, 0 x 0 when not given.
// False with the reason when the picture does not fit.
bool layoutFrame(int scale, int width, int height, int defaultScale, FrameLayout& layout, std::string& reason);
