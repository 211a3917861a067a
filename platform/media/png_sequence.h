// --record NAME%05d.png: one indexed PNG per frame, as --dump-frame writes,
// numbered from 0. Once the first frame is written, a frame allocates nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/vga_dac.h"
#include "platform/media/frame_writer.h"
#include "platform/media/output_file.h"
#include "platform/media/png_file.h"

// NAME%05d.png taken apart: the number goes between prefix and suffix.
struct FrameNamePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;
};

// Finds a single %d or %0Nd; %% is a percent sign. False with the reason for
// anything else; `found` tells whether there was a frame number at all.
bool parseFrameNamePattern(const std::string& path, FrameNamePattern& pattern, bool& found, std::string& reason);

// The name of frame n; keeps the string's capacity, so it need not allocate.
void formatFrameName(const FrameNamePattern& pattern, uint64_t n, std::string& name);

// Whether `name` is, or would be, one of the frames the pattern names.
bool isFrameName(const FrameNamePattern& pattern, const std::string& name);

class PngSequenceWriter : public FrameWriter {
public:
    // Checks that the folder of the frames can be written and that no frame
    // name already there reaches the input or may not be replaced. False
    // with the whole message ("cannot record to NAME: why").
    bool start(const std::string& path, const FrameNamePattern& pattern, const FileIdentity& input, int scale,
               std::string& error);

    void holdScreen() override;
    bool writeHeldFrame(std::string& error) override;
    bool finish(std::string& error) override;
    // A recording that does not finish removes the frames it wrote: what is
    // left must not look like a whole, shorter sequence.
    void discard() override;

private:
    FrameNamePattern pattern_;
    std::string frameName_;
    uint64_t written_ = 0;
    int scale_ = 1;
    std::unique_ptr<uint8_t[]> heldPixels_;
    uint8_t heldDac_[DAC_ENTRIES * 3] = {};
    PngWriter png_;
};
