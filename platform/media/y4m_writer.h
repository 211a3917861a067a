// --record NAME.y4m, "-" or a pipe or device: the YUV4MPEG2 stream itself.
#pragma once
#include <string>

#include "platform/media/frame_layout.h"
#include "platform/media/frame_writer.h"
#include "platform/media/output_file.h"
#include "platform/media/y4m_stream.h"

// "-" and /dev/stdout: our standard output, whatever it is.
bool isStandardOutputName(const std::string& path);

class Y4mWriter : public FrameWriter {
public:
    // Opens the output and writes the stream header. False with the whole
    // message: "cannot record to NAME: why" or "cannot write NAME: why".
    bool start(const std::string& path, const FileIdentity& input, const FrameLayout& layout, std::string& error);

    void holdScreen() override;
    bool writeHeldFrame(std::string& error) override;
    bool finish(std::string& error) override;
    void discard() override;
    bool readerClosed() const override { return readerClosed_; }

private:
    OutputFile out_;
    Y4mStream stream_;
    bool readerClosed_ = false;
};
