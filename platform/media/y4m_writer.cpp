// --record to a YUV4MPEG2 file or stream.
#include "platform/media/y4m_writer.h"
#include "platform/text/quoted_text.h"

#include <cerrno>
#include <cstring>

// Recording goes through an output file and a frame stream that this writer holds together. start
// opens the output and writes the stream header, then holdScreen and writeHeldFrame are called by
// turns, and finish or discard ends it. A writer can be started again, since start first drops
// whatever was open.
bool isStandardOutputName(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

bool Y4mWriter::start(const std::string& path, const FileIdentity& input, const FrameLayout& layout,
                      std::string& error) {
    discard();
    const std::string name = isStandardOutputName(path) ? "/dev/stdout" : path;
    std::string reason;
    if (!checkOutputName(name, input, reason) || !openOutput(name, TemporaryName::BeforeExtension, out_, reason)) {
        error = "cannot record to " + shownName(path) + ": " + reason;
        return false;
    }
    // An empty temporary name means the bytes go straight to the named target, with no rename at
    // the end.
    if (out_.temporary.empty()) out_.target = path; // "-" keeps its name in messages
    // A FIFO we opened is ours alone: it may wait in poll rather than in write.
    if (out_.temporary.empty() && !isStandardOutputName(path) && examineOutput(path) == OutputTarget::InPlace &&
        path.compare(0, 8, "/dev/fd/") != 0 && path.compare(0, 14, "/proc/self/fd/") != 0) {
        writeWithoutBlocking(out_.fd);
    }
    // discard leaves this flag alone, so the caller can still ask readerClosed after start has
    // returned false.
    readerClosed_ = false;
    widenPipeBuffer(out_.fd);
    stream_.start(layout, Chroma::Full444);
    if (const int failed = stream_.writeHeader(out_.fd)) {
        readerClosed_ = failed == EPIPE && out_.temporary.empty();
        error = "cannot write " + shownName(path) + ": " + writeErrorText(failed);
        discard();
        return false;
    }
    return true;
}

void Y4mWriter::holdScreen() { stream_.holdScreen(); }

bool Y4mWriter::writeHeldFrame(std::string& error) {
    if (const int failed = stream_.writeHeldFrame(out_.fd)) {
        // EPIPE counts as a reader that left only when writing straight to the target, not to a
        // temporary file.
        readerClosed_ = failed == EPIPE && out_.temporary.empty();
        error = "cannot write " + shownName(out_.target) + ": " + writeErrorText(failed);
        return false;
    }
    return true;
}

bool Y4mWriter::finish(std::string& error) {
    std::string reason;
    const bool ok = commitOutput(out_, reason);
    if (!ok) error = "cannot write " + shownName(out_.target) + ": " + reason;
    // The frame buffers are given up whether or not the commit worked.
    stream_.release();
    return ok;
}

void Y4mWriter::discard() {
    discardOutput(out_);
    stream_.release();
}
