// The screen as a YUV4MPEG2 stream, converted by what changed.
#include "platform/media/y4m_stream.h"

#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/media/output_file.h"

namespace {

constexpr char STREAM_HEADER[] = "YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n";
constexpr char FRAME_HEADER[] = "FRAME\n";
constexpr size_t FRAME_HEADER_BYTES = sizeof FRAME_HEADER - 1;
constexpr size_t FRAME_BYTES = FRAME_HEADER_BYTES + 3 * static_cast<size_t>(FRAME_PIXELS);

} // namespace

void Y4mStream::start() {
    frame_.reset(new uint8_t[FRAME_BYTES]());
    std::memcpy(frame_.get(), FRAME_HEADER, FRAME_HEADER_BYTES);
    shownPixels_.reset(new uint8_t[FRAME_PIXELS]());
    palette_ = YuvPalette{};
    paletteStamp_ = 0;
    converted_ = false;
}

void Y4mStream::release() {
    frame_.reset();
    shownPixels_.reset();
}

void Y4mStream::holdScreen() {
    uint8_t* planes = frame_.get() + FRAME_HEADER_BYTES;
    const YuvPlanes yuv = {planes, planes + FRAME_PIXELS, planes + 2 * FRAME_PIXELS};
    PaletteChange change = PaletteChange::None;
    if (!converted_ || dacChanges != paletteStamp_) {
        buildYuvPalette(dacRegisters, newPalette_);
        change = converted_ ? comparePalettes(palette_, newPalette_) : PaletteChange::All;
        palette_ = newPalette_;
        paletteStamp_ = dacChanges;
        converted_ = true;
    }
    updateFrameYuv(framePixels, shownPixels_.get(), FRAME_PIXELS, palette_, change, yuv);
}

int Y4mStream::writeHeader(int fd) const { return writeFully(fd, STREAM_HEADER, sizeof STREAM_HEADER - 1); }

int Y4mStream::writeHeldFrame(int fd) const { return writeFully(fd, frame_.get(), FRAME_BYTES); }
