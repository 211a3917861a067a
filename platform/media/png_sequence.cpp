// --record to a numbered sequence of PNG files.
#include "platform/media/png_sequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/media/png_file.h"

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

bool parseFrameNamePattern(const std::string& path, FrameNamePattern& pattern, bool& found, std::string& reason) {
    found = false;
    pattern = FrameNamePattern{};
    std::string* out = &pattern.prefix;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out->push_back(path[i]);
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == '%') {
            out->push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        bool zero = j < path.size() && path[j] == '0';
        if (zero) {
            ++j;
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j])) && width < 100) {
                width = width * 10 + (path[j] - '0');
                ++j;
            }
        }
        if (j >= path.size() || path[j] != 'd' || (zero && (width < 1 || width > 20))) {
            reason = "a frame number in the name is written %d or %0Nd (e.g. %05d), a percent sign %%";
            return false;
        }
        if (found) {
            reason = "the name may hold only one frame number";
            return false;
        }
        found = true;
        pattern.width = width;
        out = &pattern.suffix;
        i = j;
    }
    return true;
}

void formatFrameName(const FrameNamePattern& pattern, uint64_t n, std::string& name) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    name.assign(pattern.prefix);
    for (int i = count; i < pattern.width; ++i) name.push_back('0');
    while (count > 0) name.push_back(digits[--count]);
    name.append(pattern.suffix);
}

bool PngSequenceWriter::start(const std::string& path, const FrameNamePattern& pattern, std::string& error) {
    discard();
    auto refuse = [&](int code) {
        error = "cannot record to " + path + ": " + std::strerror(code);
        return false;
    };
    pattern_ = pattern;
    written_ = 0;
    formatFrameName(pattern_, 0, frameName_);
    const std::string dir = directoryOf(frameName_);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return refuse(errno);
    if (!S_ISDIR(info.st_mode)) return refuse(ENOTDIR);
    if (access(dir.c_str(), W_OK) != 0) return refuse(errno);
    frameName_.reserve(frameName_.size() + 24);
    heldPixels_.reset(new uint8_t[FRAME_PIXELS]());
    std::memset(heldDac_, 0, sizeof heldDac_);
    return true;
}

void PngSequenceWriter::holdScreen() {
    std::memcpy(heldPixels_.get(), framePixels, FRAME_PIXELS);
    std::memcpy(heldDac_, dacRegisters, sizeof heldDac_);
}

bool PngSequenceWriter::writeHeldFrame(std::string& error) {
    formatFrameName(pattern_, written_, frameName_);
    if (!writeScreenPng(frameName_, heldPixels_.get(), heldDac_, error)) return false;
    ++written_;
    return true;
}

bool PngSequenceWriter::finish(std::string&) {
    heldPixels_.reset();
    return true;
}

void PngSequenceWriter::discard() { heldPixels_.reset(); }
