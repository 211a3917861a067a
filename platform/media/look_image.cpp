// The pixels of an image a look is made from.
//
// An image is decoded a row at a time and only a grid of at most
// MOST_IMAGE_SAMPLES of its pixels is kept (a JPEG is decoded at an eighth of
// its size when that is still enough), so memory stays small and the time is
// bounded by the size limits, which are checked from the header before any
// pixel is decoded.
#include "platform/media/look_image.h"

#include <cstdio>
// After cstdio: jpeglib.h needs FILE.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/media/look_source.h"

namespace {

constexpr size_t MOST_SAMPLES = MOST_IMAGE_SAMPLES;

// Every step-th pixel of every step-th row, the grid chosen from the size.
struct Sampler {
    unsigned step = 1;
    std::vector<Colour> samples;

    void start(unsigned long long width, unsigned long long height) {
        step = 1;
        while ((width / step + 1) * (height / step + 1) > MOST_SAMPLES) ++step;
    }
    bool wantsRow(unsigned long long y) const { return y % step == 0; }
    // `channels` 3 or 4 (the fourth alpha: a pixel mostly clear is not seen).
    void addRow(const unsigned char* row, unsigned long long width, int channels) {
        for (unsigned long long x = 0; x < width; x += step) {
            const unsigned char* p = row + x * static_cast<unsigned>(channels);
            if (channels == 4 && p[3] < 128) continue;
            samples.push_back(Colour{p[0], p[1], p[2]});
        }
    }
};

std::string sizeRefusal(unsigned long long width, unsigned long long height) {
    if (width == 0 || height == 0) return "the image has no pixels";
    if (width > LONGEST_LOOK_IMAGE_SIDE || height > LONGEST_LOOK_IMAGE_SIDE ||
        width * height > LARGEST_LOOK_IMAGE_PIXELS) {
        return "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + "; at most " +
               std::to_string(LONGEST_LOOK_IMAGE_SIDE) + " a side and " +
               std::to_string(LARGEST_LOOK_IMAGE_PIXELS / 1'000'000) + " million pixels)";
    }
    return "";
}

// PNG, through libpng's row reader; its errors come back here by longjmp.
struct PngErrors {
    std::string message;
};

void pngError(png_structp png, png_const_charp message) {
    static_cast<PngErrors*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

bool readPng(std::FILE* file, Sampler& sampler, std::string& reason) {
    PngErrors errors;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        reason = "out of memory";
        return false;
    }
    std::vector<unsigned char> row;
    // Set before setjmp, read after a longjmp: volatile, so it is not lost.
    volatile bool refused = false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (!refused) reason = "the image is damaged or cut short (" + errors.message + ")";
        return false;
    }
    png_init_io(png, file);
    // Our own limits, with our own words, once the header is read.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    const unsigned long long width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    reason = sizeRefusal(width, height);
    if (!reason.empty()) {
        refused = true;
        png_error(png, "refused");
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) png_error(png, "an unexpected pixel format");
    row.assign(png_get_rowbytes(png, info), 0);
    sampler.start(width, height);
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned long long y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            // An interlaced image's last pass completes the odd rows.
            const bool whole = passes == 1 || (pass == passes - 1 && y % 2 == 1);
            if (whole && sampler.wantsRow(passes == 1 ? y : y / 2)) sampler.addRow(row.data(), width, channels);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// JPEG, through libjpeg; its errors come back by longjmp, and a file that
// ends early (which it would fill with grey) is an error here.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool cutShort = false;
};

void jpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

void jpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level < 0 && errors->manager.msg_code == JWRN_JPEG_EOF) errors->cutShort = true;
}

std::string jpegText(jpeg_decompress_struct& info) {
    char text[JMSG_LENGTH_MAX] = {};
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info), text);
    return text;
}

bool readJpeg(std::FILE* file, Sampler& sampler, std::string& reason) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegError;
    errors.manager.emit_message = jpegMessage;
    std::vector<unsigned char> row;
    volatile bool refused = false;
    if (setjmp(errors.jump)) {
        if (!refused) reason = "the image is damaged or cut short (" + jpegText(info) + ")";
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    reason = sizeRefusal(info.image_width, info.image_height);
    if (!reason.empty()) {
        refused = true;
        std::longjmp(errors.jump, 1);
    }
    info.out_color_space = JCS_RGB;
    // Decoded smaller where even an eighth leaves more pixels than are sampled.
    info.scale_num = 1;
    info.scale_denom = 1;
    for (unsigned denom = 8; denom > 1; denom /= 2) {
        if (static_cast<unsigned long long>(info.image_width / denom) * (info.image_height / denom) >= MOST_SAMPLES) {
            info.scale_denom = denom;
            break;
        }
    }
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    const unsigned long long width = info.output_width, height = info.output_height;
    row.assign(width * static_cast<unsigned>(info.output_components), 0);
    sampler.start(width, height);
    while (info.output_scanline < info.output_height && !errors.cutShort) {
        const unsigned long long y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        if (!errors.cutShort && sampler.wantsRow(y)) sampler.addRow(row.data(), width, 3);
    }
    if (errors.cutShort) {
        reason = "the image is cut short";
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

ImageKind imageKind(const unsigned char* head, size_t size) {
    if (size >= 8 && png_sig_cmp(head, 0, 8) == 0) return ImageKind::Png;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageKind::Jpeg;
    return ImageKind::None;
}

bool sampleImage(std::FILE* file, ImageKind kind, std::vector<Colour>& samples, std::string& reason) {
    Sampler sampler;
    const bool read = kind == ImageKind::Png    ? readPng(file, sampler, reason)
                      : kind == ImageKind::Jpeg ? readJpeg(file, sampler, reason)
                                                : false;
    samples.swap(sampler.samples);
    return read;
}
