// Screens as 8-bit indexed PNG files, written whole or not at all
// (output_file: a temporary name renamed into place, a device in place).
//
// The bytes depend only on the pixels and the palette: no time chunk, fixed
// compression settings. Palette images compress well without row filters, and
// zlib level 3 keeps a dump per frame cheap when recording.
#include "platform/media/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/media/output_file.h"

namespace {

constexpr int PNG_COMPRESSION_LEVEL = 3;

// What went wrong, filled in by the libpng callbacks before they jump out.
struct WriteState {
    std::FILE* file;
    char reason[256];
};

void recordReason(WriteState* state, const char* reason) {
    if (state->reason[0] == '\0') std::snprintf(state->reason, sizeof state->reason, "%s", reason);
}

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    recordReason(static_cast<WriteState*>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, state->file) != length) {
        recordReason(state, std::strerror(errno));
        png_error(png, "write failed");
    }
}

void onPngFlush(png_structp png) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fflush(state->file) != 0) {
        recordReason(state, std::strerror(errno));
        png_error(png, "write failed");
    }
}

// Only plain data lives across the setjmp, so the jump back skips no destructor.
bool encodePng(WriteState* state, const uint8_t* pixels, const uint8_t* dacRegisters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, onPngError, onPngWarning);
    if (!png) {
        recordReason(state, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        recordReason(state, "out of memory");
        return false;
    }
    png_color palette[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        const DacColour c = dacColour(dacRegisters, i);
        palette[i] = {c.red, c.green, c.blue};
    }
    png_bytep rows[FRAME_HEIGHT];
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * FRAME_WIDTH);
    }

    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, onPngWrite, onPngFlush);
    png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, FRAME_WIDTH, FRAME_HEIGHT, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, palette, DAC_ENTRIES);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes the whole PNG to an open file and closes it; false with a reason.
bool writeAndClose(std::FILE* file, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& reason) {
    WriteState state;
    state.file = file;
    state.reason[0] = '\0';
    bool ok = encodePng(&state, pixels, dacRegisters);
    if (ok && std::fflush(file) != 0) {
        recordReason(&state, std::strerror(errno));
        ok = false;
    }
    if (ok && std::ferror(file)) {
        recordReason(&state, "write error");
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        recordReason(&state, std::strerror(errno));
        ok = false;
    }
    if (!ok) reason = state.reason[0] ? state.reason : "write error";
    return ok;
}

} // namespace

const char* pngVersion() { return png_get_libpng_ver(nullptr); }

bool writeScreenPng(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    if (path.empty()) return fail("empty file name");

    OutputFile out;
    std::string reason;
    if (!openOutput(path, TemporaryName::AfterName, out, reason)) return fail(reason);
    std::FILE* file = fdopen(out.fd, "wb");
    if (!file) {
        reason = std::strerror(errno);
        discardOutput(out);
        return fail(reason);
    }
    out.fd = -1; // the FILE closes it
    if (!writeAndClose(file, pixels, dacRegisters, reason)) {
        discardOutput(out);
        return fail(reason);
    }
    if (!commitOutput(out, reason)) return fail(reason);
    return true;
}
