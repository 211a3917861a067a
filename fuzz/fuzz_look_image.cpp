// Fuzzes the image-to-look path (PNG and JPEG, with their size limits) with
// arbitrary file contents, read from memory as the look reader reads a file.
//
// A file is refused with a reason, or gives a grid of at most
// MOST_IMAGE_SAMPLES pixels; its main colours are a few, none repeated.
// What a header promises never costs more than the limits allow: a huge
// image is refused before it is decoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/look_image.h"
#include "platform/media/look_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageKind kind = imageKind(data, size);
    if (kind == ImageKind::None || size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) std::abort();
    std::vector<Colour> samples;
    std::string reason;
    const bool read = sampleImage(file, kind, samples, reason);
    std::fclose(file);
    if (!read) {
        if (reason.empty()) std::abort();
        return 0;
    }
    if (samples.size() > MOST_IMAGE_SAMPLES) std::abort();
    const std::vector<Colour> colours = mainColours(samples);
    if (samples.empty() != colours.empty() || colours.size() > 8) std::abort();
    return 0;
}
