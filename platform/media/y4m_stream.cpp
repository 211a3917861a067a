// The screen as a YUV4MPEG2 stream, converted by what changed, then scaled.
#include "platform/media/y4m_stream.h"

#include <cstdio>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/media/output_file.h"

namespace {

// Keeps one frame ready to write, header included. start() sizes the buffers and must come before
// the rest; holdScreen() converts the screen into the planes of screen_ and, unless the layout is
// the bare screen, expands them into frame_. writeHeldFrame() then sends whichever buffer holds
// the finished frame, and can send it again without converting. The palette, its stamp and
// shownPixels_ carry over between calls, so that holdScreen() can tell what changed.
constexpr char FRAME_HEADER[] = "FRAME\n";
constexpr size_t FRAME_HEADER_BYTES = sizeof FRAME_HEADER - 1;
constexpr uint8_t BLACK_Y = 16;
constexpr uint8_t BLACK_CHROMA = 128;

size_t area(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

} // namespace

Chroma chromaFor(const FrameLayout& layout, bool lossy) {
    // Scales 2 and 4 can take 4:2:0; at 1 or 3 a 2 x 2 block would mix neighbouring screen pixels.
    return lossy && layout.scale % 2 == 0 ? Chroma::Quarter420 : Chroma::Full444;
}

void Y4mStream::start(const FrameLayout& layout, Chroma chroma) {
    layout_ = layout;
    chroma_ = chroma;
    std::snprintf(header_, sizeof header_, "YUV4MPEG2 W%d H%d F60:1 Ip A1:1 %s\n", layout.width, layout.height,
                  chroma == Chroma::Quarter420 ? "C420jpeg" : "C444");
    const size_t luma = area(layout.width, layout.height);
    const size_t chromaBytes = chroma == Chroma::Quarter420 ? area(layout.width / 2, layout.height / 2) : luma;
    // For 1280 x 960 at 4:2:0 that is 6 + 1228800 + 2 * 307200 = 1843206 bytes.
    frameBytes_ = FRAME_HEADER_BYTES + luma + 2 * chromaBytes;
    const bool direct =
        layout.scale == 1 && layout.width == FRAME_WIDTH && layout.height == FRAME_HEIGHT && chroma == Chroma::Full444;
    // At 1x the screen's planes are the frame: no copy.
    screen_.reset(new uint8_t[FRAME_HEADER_BYTES + 3 * static_cast<size_t>(FRAME_PIXELS)]());
    std::memcpy(screen_.get(), FRAME_HEADER, FRAME_HEADER_BYTES);
    frame_.reset();
    if (!direct) {
        frame_.reset(new uint8_t[frameBytes_]);
        std::memcpy(frame_.get(), FRAME_HEADER, FRAME_HEADER_BYTES);
        uint8_t* planes = frame_.get() + FRAME_HEADER_BYTES;
        // Expansion writes just the picture's own rectangle, so the margins around it keep this
        // fill for the whole recording.
        std::memset(planes, BLACK_Y, luma);
        std::memset(planes + luma, BLACK_CHROMA, 2 * chromaBytes);
    }
    shownPixels_.reset(new uint8_t[FRAME_PIXELS]());
    palette_ = YuvPalette{};
    paletteStamp_ = 0;
    // Makes the next holdScreen() build the palette even if dacChanges is still 0 and so equals
    // the stamp.
    converted_ = false;
}

void Y4mStream::release() {
    screen_.reset();
    frame_.reset();
    shownPixels_.reset();
}

// One 640 x 480 plane into the frame's plane at (left, top), each pixel a
// scale x scale square.
void Y4mStream::expandPlane(const uint8_t* source, uint8_t* plane, int planeWidth, int left, int top, int scale) const {
    const size_t stride = static_cast<size_t>(planeWidth);
    const size_t rowBytes = static_cast<size_t>(FRAME_WIDTH) * static_cast<size_t>(scale);
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const uint8_t* in = source + static_cast<size_t>(y) * FRAME_WIDTH;
        uint8_t* out = plane +
                       (static_cast<size_t>(top) + static_cast<size_t>(y) * static_cast<size_t>(scale)) * stride +
                       static_cast<size_t>(left);
        if (scale == 1) {
            std::memcpy(out, in, FRAME_WIDTH);
        } else {
            uint8_t* o = out;
            for (int x = 0; x < FRAME_WIDTH; ++x) {
                std::memset(o, in[x], static_cast<size_t>(scale));
                o += scale;
            }
        }
        // The first row of squares is built once and copied below itself: at scale 3, two copies.
        // Only rowBytes are copied, which leaves the margins alone.
        for (int r = 1; r < scale; ++r) std::memcpy(out + static_cast<size_t>(r) * stride, out, rowBytes);
    }
}

void Y4mStream::holdScreen() {
    uint8_t* planes = screen_.get() + FRAME_HEADER_BYTES;
    const YuvPlanes yuv = {planes, planes + FRAME_PIXELS, planes + 2 * FRAME_PIXELS};
    PaletteChange change = PaletteChange::None;
    if (!converted_ || dacChanges != paletteStamp_) {
        buildYuvPalette(dacRegisters, newPalette_);
        // On the first call palette_ holds no colours that were ever converted, so there is
        // nothing to compare and everything counts as changed.
        change = converted_ ? comparePalettes(palette_, newPalette_) : PaletteChange::All;
        palette_ = newPalette_;
        paletteStamp_ = dacChanges;
        converted_ = true;
    }
    updateFrameYuv(framePixels, shownPixels_.get(), FRAME_PIXELS, palette_, change, yuv);
    // Without frame_ the planes just updated lie right behind the header in screen_, and the frame
    // is complete.
    if (!frame_) return;

    const int s = layout_.scale;
    uint8_t* out = frame_.get() + FRAME_HEADER_BYTES;
    const size_t luma = area(layout_.width, layout_.height);
    expandPlane(yuv.y, out, layout_.width, layout_.left, layout_.top, s);
    if (chroma_ == Chroma::Full444) {
        expandPlane(yuv.u, out + luma, layout_.width, layout_.left, layout_.top, s);
        expandPlane(yuv.v, out + 2 * luma, layout_.width, layout_.left, layout_.top, s);
    } else {
        // A 2 x 2 block of the frame is one sample of each chroma plane.
        const size_t quarter = area(layout_.width / 2, layout_.height / 2);
        // Sizes and offsets are halved along with the scale: at scale 2 each screen pixel becomes
        // one chroma sample, at scale 4 a 2 x 2 square. A scale of 1 would give 0 and write
        // nothing, so this branch relies on an even scale.
        expandPlane(yuv.u, out + luma, layout_.width / 2, layout_.left / 2, layout_.top / 2, s / 2);
        expandPlane(yuv.v, out + luma + quarter, layout_.width / 2, layout_.left / 2, layout_.top / 2, s / 2);
    }
}

int Y4mStream::writeHeader(int fd) const { return writeFully(fd, header_, std::strlen(header_)); }

int Y4mStream::writeHeldFrame(int fd) const {
    // Both buffers begin with the frame header, and frameBytes_ counts it, so one write sends
    // header and planes together.
    return writeFully(fd, frame_ ? frame_.get() : screen_.get(), frameBytes_);
}
