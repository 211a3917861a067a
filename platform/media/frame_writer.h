// One kind of recording, as the recorder drives it: the screen is held back
// and written a frame later (once, or more to fill a gap), and at the end the
// file is completed and moved to its name, or everything it wrote removed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class FrameWriter {
public:
    virtual ~FrameWriter() = default;

    // The screen as it stands becomes the held frame.
    virtual void holdScreen() = 0;

    // Appends the held frame once. False with the whole message
    // ("cannot write NAME: why"); the writer then takes no more frames.
    virtual bool writeHeldFrame(std::string& error) = 0;

    // Sound captured while recording (16-bit mono at the rate the recording
    // was started with), in order, from the first frame on. Writers without
    // a sound track ignore it. False with the message, as writeHeldFrame.
    virtual bool appendSound(const int16_t*, size_t, std::string&) { return true; }

    // Completes the recording after its last frame. False with the message;
    // nothing is then left under the target's name.
    virtual bool finish(std::string& error) = 0;

    // Ends the recording without completing it and removes what it wrote.
    // Safe at any time, also from an exit handler, also twice.
    virtual void discard() = 0;

    // Whether writing failed because the reader of a pipe we write in place
    // (standard output, a FIFO) closed it: no error to tell, as for `head`.
    virtual bool readerClosed() const { return false; }
};
