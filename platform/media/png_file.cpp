// Screens as 8-bit indexed PNG files, written whole or not at all
// (output_file: a temporary name renamed into place, a device in place).
//
// The bytes depend only on the pixels and the palette: no time chunk, fixed
// compression settings. Palette images compress well without row filters, and
// zlib level 3 keeps a dump per frame cheap when recording.
#include "platform/media/png_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/media/frame_layout.h"
#include "platform/media/output_file.h"

namespace {

// Turns one frame of palette indices and DAC registers into a PNG at a path. PngWriter::write
// opens the output, points a WriteState at its descriptor and the reused buffer, and lets
// encodePng drive libpng. The callbacks pass libpng's bytes through that buffer and take its
// memory from the arena. An error leaves libpng by a long jump back into encodePng, with its
// reason in the WriteState. The output is committed after encodePng has flushed the buffer without
// error, and discarded if it fails.
constexpr int PNG_COMPRESSION_LEVEL = 3;
// zlib's deflate state at level 3 (about 270 KB) and libpng's own, with room.
constexpr size_t ARENA_BYTES = 1 << 20;
constexpr size_t BUFFER_BYTES = 64 * 1024;
constexpr size_t ARENA_ALIGNMENT = 16;

// What went wrong, filled in by the libpng callbacks before they jump out,
// and the bytes not yet written.
struct WriteState {
    int fd;
    uint8_t* buffer;
    size_t used;
    char reason[256];
};

// The first reason stays: flushBuffer stores the system's message, then png_error brings the
// vaguer "write failed" here through onPngError. An empty string means no reason yet, so write
// clears reason[0] before encoding.
void recordReason(WriteState* state, const char* reason) {
    if (state->reason[0] == '\0') std::snprintf(state->reason, sizeof state->reason, "%s", reason);
}

bool flushBuffer(WriteState* state) {
    const int failed = writeFully(state->fd, state->buffer, state->used);
    // Reset even when the write failed, so the same bytes are not sent again by a later flush.
    state->used = 0;
    if (failed == 0) return true;
    recordReason(state, std::strerror(failed));
    return false;
}

// libpng does not allow its error function to return; the jump lands at the setjmp in encodePng.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    recordReason(static_cast<WriteState*>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    while (length > 0) {
        // A full buffer is flushed when more bytes arrive, not when it fills. With 65530 bytes
        // held, a 10-byte write copies 6, flushes, then copies the other 4.
        if (state->used == BUFFER_BYTES && !flushBuffer(state)) png_error(png, "write failed");
        const size_t n = length < BUFFER_BYTES - state->used ? length : BUFFER_BYTES - state->used;
        std::memcpy(state->buffer + state->used, data, n);
        state->used += n;
        data += n;
        length -= n;
    }
}

void onPngFlush(png_structp png) {
    if (!flushBuffer(static_cast<WriteState*>(png_get_io_ptr(png)))) png_error(png, "write failed");
}

png_voidp arenaAllocate(png_structp png, png_alloc_size_t size) {
    auto* arena = static_cast<PngWriter::Arena*>(png_get_mem_ptr(png));
    // Rounds up to the next multiple of 16: with 100 bytes used, the block starts at 112.
    const size_t start = (arena->used + ARENA_ALIGNMENT - 1) / ARENA_ALIGNMENT * ARENA_ALIGNMENT;
    // Compares size with the room left instead of adding it to start, so a huge size cannot wrap
    // round; the first test keeps the subtraction from going below zero.
    if (start <= arena->size && size <= arena->size - start) {
        arena->used = start + size;
        return arena->bytes.get() + start;
    }
    return std::malloc(size);
}

// The address tells where a block came from. Arena blocks are left alone, since encodePng takes
// them all back at the next picture; the rest came from malloc.
void arenaFree(png_structp png, png_voidp p) {
    auto* arena = static_cast<PngWriter::Arena*>(png_get_mem_ptr(png));
    auto* bytes = static_cast<unsigned char*>(p);
    if (bytes < arena->bytes.get() || bytes >= arena->bytes.get() + arena->size) std::free(p);
}

// Only plain data lives across the setjmp, so the jump back skips no destructor.
bool encodePng(WriteState* state, PngWriter::Arena* arena, const uint8_t* pixels, const uint8_t* dacRegisters,
               int scale, uint8_t* row) {
    // Must come before libpng is set up, which already allocates from the arena. The previous
    // picture's blocks are free to reuse because its write structure was destroyed before
    // encodePng returned.
    arena->used = 0;
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, state, onPngError, onPngWarning, arena,
                                                arenaAllocate, arenaFree);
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

    // Set before the calls below, which report errors by jumping here. png and info keep their
    // values from here until they are destroyed, so they are still defined after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, onPngWrite, onPngFlush);
    png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    const auto width = static_cast<png_uint_32>(FRAME_WIDTH * scale);
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(FRAME_HEIGHT * scale), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, palette, DAC_ENTRIES);
    png_write_info(png, info);
    if (scale == 1) {
        png_write_image(png, rows);
    } else {
        for (int y = 0; y < FRAME_HEIGHT; ++y) {
            // At scale 3, pixel 5 fills bytes 15 to 17, and the finished row is written three
            // times. The row must hold FRAME_WIDTH * scale bytes.
            for (int x = 0; x < FRAME_WIDTH; ++x) std::memset(row + x * scale, rows[y][x], static_cast<size_t>(scale));
            for (int r = 0; r < scale; ++r) png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The end of the file may still be in the buffer. libpng's structures are gone by now, so a
    // failure is returned and not raised through png_error.
    return state->used == 0 || flushBuffer(state);
}

} // namespace

const char* pngVersion() { return png_get_libpng_ver(nullptr); }

PngWriter::PngWriter() = default;
PngWriter::~PngWriter() { discardOutput(out_); }

bool PngWriter::write(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, int scale,
                      std::string& error) {
    auto fail = [&](const char* reason) {
        error.assign("cannot write ").append(path).append(": ").append(reason);
        return false;
    };
    if (path.empty()) return fail("empty file name");
    if (!arena_.bytes) {
        arena_.bytes.reset(new unsigned char[ARENA_BYTES]);
        arena_.size = ARENA_BYTES;
        buffer_.reset(new uint8_t[BUFFER_BYTES]);
        row_.reset(new uint8_t[static_cast<size_t>(FRAME_WIDTH) * MAX_SCALE]);
    }
    // The reasons of output_file go through error, whose room is kept too.
    if (!openOutput(path, TemporaryName::AfterName, out_, error)) {
        // A copy, because fail assigns to error and would overwrite the text it is about to
        // append.
        const std::string reason = error;
        return fail(reason.c_str());
    }
    WriteState state;
    state.fd = out_.fd;
    state.buffer = buffer_.get();
    state.used = 0;
    state.reason[0] = '\0';
    // A scale outside 1 to MAX_SCALE is drawn at 1, which also keeps encodePng within row_.
    if (!encodePng(&state, &arena_, pixels, dacRegisters, scale < 1 || scale > MAX_SCALE ? 1 : scale, row_.get())) {
        discardOutput(out_);
        return fail(state.reason[0] ? state.reason : "write error");
    }
    if (!commitOutput(out_, error)) {
        const std::string reason = error;
        return fail(reason.c_str());
    }
    return true;
}

bool writeScreenPng(const std::string& path, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& error,
                    int scale) {
    PngWriter writer;
    return writer.write(path, pixels, dacRegisters, scale, error);
}
