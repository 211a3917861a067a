// --record to a YUV4MPEG2 file or stream.
#include "platform/media/y4m_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool isStandardOutputName(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

bool Y4mWriter::start(const std::string& path, std::string& error) {
    discard();
    std::string reason;
    if (isStandardOutputName(path)) {
        out_.target = path;
        out_.temporary.clear();
        out_.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (out_.fd < 0) {
            error = "cannot record to " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (!openOutput(path, TemporaryName::BeforeExtension, out_, reason)) {
        error = "cannot record to " + path + ": " + reason;
        return false;
    }
    widenPipeBuffer(out_.fd);
    stream_.start();
    if (const int failed = stream_.writeHeader(out_.fd)) {
        error = "cannot write " + path + ": " + std::strerror(failed);
        discard();
        return false;
    }
    return true;
}

void Y4mWriter::holdScreen() { stream_.holdScreen(); }

bool Y4mWriter::writeHeldFrame(std::string& error) {
    if (const int failed = stream_.writeHeldFrame(out_.fd)) {
        error = "cannot write " + out_.target + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

bool Y4mWriter::finish(std::string& error) {
    std::string reason;
    const bool ok = commitOutput(out_, reason);
    if (!ok) error = "cannot write " + out_.target + ": " + reason;
    stream_.release();
    return ok;
}

void Y4mWriter::discard() {
    discardOutput(out_);
    stream_.release();
}
