// The pixels of an image a look is made from: a grid of at most
// MOST_IMAGE_SAMPLES of them, read a row at a time.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/media/look_maps.h"

constexpr size_t MOST_IMAGE_SAMPLES = 1 << 16;

enum class ImageKind { None, Png, Jpeg };
// What the first bytes of a file (up to 8) say it is.
ImageKind imageKind(const unsigned char* head, size_t size);

// The grid of the image's pixels (a pixel mostly transparent is left out).
// False with the reason: too large (LARGEST_LOOK_IMAGE_PIXELS,
// LONGEST_LOOK_IMAGE_SIDE, refused from the header alone), damaged or cut
// short.
bool sampleImage(std::FILE* file, ImageKind kind, std::vector<Colour>& samples, std::string& reason);
