// --record to a numbered sequence of PNG files.
#include "platform/media/png_sequence.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/machine/stop.h"
#include "platform/text/quoted_text.h"

namespace {

// Records held screens as separate PNG files named by a pattern with one frame number in it. The
// pattern is split once into prefix, width and suffix; later names are built from those parts, or
// matched against them to see which existing files belong to the sequence. A recording begins with
// start, which allocates the buffer that a screen is copied into before it is written, and ends
// with finish or discard, which free it. The count of written frames names the next file and tells
// discard how many to remove.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Could frame `name` (a whole path) be one of the pattern's frames?
bool matchesPattern(const FrameNamePattern& pattern, const std::string& name) {
    // Requiring more than prefix and suffix together leaves room for at least one digit and keeps
    // the two from overlapping: "f.png" is no frame of "f%d.png".
    const size_t fixed = pattern.prefix.size() + pattern.suffix.size();
    if (name.size() <= fixed || name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
        name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
        return false;
    }
    for (size_t i = pattern.prefix.size(); i < name.size() - pattern.suffix.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

} // namespace

bool parseFrameNamePattern(const std::string& path, FrameNamePattern& pattern, bool& found, std::string& reason) {
    found = false;
    pattern = FrameNamePattern{};
    // Characters go to the prefix until the number is met, then to the suffix: "a%%_%05d.png"
    // gives "a%_", width 5 and ".png".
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
            // The bound keeps a long run of digits from overflowing the width; the digit it stops
            // at is not a 'd', so the name is refused below.
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j])) && width < 100) {
                width = width * 10 + (path[j] - '0');
                ++j;
            }
        }
        // A plain %d leaves the width at 0, meaning no padding. %5d and %0d are both refused.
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
    // A name without a number succeeds too, with `found` false and all of it in the prefix.
    return true;
}

// Reads the number out of the last path component, formats it again and compares, so only exact
// padding passes: at width 3 "f007" does and "f0007" does not.
bool isFrameName(const FrameNamePattern& pattern, const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t patternSlash = pattern.prefix.rfind('/');
    FrameNamePattern local = pattern;
    if (patternSlash != std::string::npos) local.prefix.erase(0, patternSlash + 1);
    // A frame number as formatFrameName writes it: no more than 20 digits,
    // padded to the width and no further.
    if (!matchesPattern(local, base) || base.size() - local.prefix.size() - local.suffix.size() > 20) return false;
    uint64_t n = 0;
    for (size_t i = local.prefix.size(); i < base.size() - local.suffix.size(); ++i) {
        // Tested before multiplying, so that n * 10 + 9 cannot wrap.
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(base[i] - '0');
    }
    std::string frame;
    formatFrameName(local, n, frame);
    if (frame != base) return false;
    // The same name: in the same folder too?
    formatFrameName(pattern, n, frame);
    return sameOutputName(frame, name);
}

void formatFrameName(const FrameNamePattern& pattern, uint64_t n, std::string& name) {
    char digits[24];
    int count = 0;
    // Digits come out last first, and 0 still yields one. For 42 at width 5, '2' and '4' are
    // stored, three zeros are added and the digits are read backwards: 00042. A longer number is
    // never cut.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    name.assign(pattern.prefix);
    for (int i = count; i < pattern.width; ++i) name.push_back('0');
    while (count > 0) name.push_back(digits[--count]);
    name.append(pattern.suffix);
}

bool PngSequenceWriter::start(const std::string& path, const FrameNamePattern& pattern, const FileIdentity& input,
                              int scale, std::string& error) {
    // Must precede the new pattern: frames left from an unfinished run are found by the old one.
    discard();
    auto refuse = [&](const std::string& reason) {
        error = "cannot record to " + shownName(path) + ": " + reason;
        return false;
    };
    pattern_ = pattern;
    written_ = 0;
    scale_ = scale;
    formatFrameName(pattern_, 0, frameName_);
    const std::string dir = directoryOf(frameName_);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return refuse(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return refuse(std::strerror(ENOTDIR));
    if (access(dir.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
    // The frames this run may replace, checked now rather than part way.
    if (DIR* folder = opendir(dir.c_str())) {
        // A pattern without a folder gets no lead, since "./f0.png" would not begin with the
        // prefix "f".
        const std::string lead = frameName_.rfind('/') == std::string::npos ? "" : dir + "/";
        bool ok = true;
        std::string reason;
        while (dirent* entry = ok ? readdir(folder) : nullptr) {
            const std::string name = lead + entry->d_name;
            if (matchesPattern(pattern_, name) && !checkOutputName(name, input, reason)) {
                ok = false;
                reason = name + ": " + reason;
            }
        }
        closedir(folder);
        if (!ok) return refuse(reason);
    }
    // Room for the longest number, so later names need not reallocate.
    frameName_.reserve(frameName_.size() + 24);
    // A signal that ends the process removes the frames as discard does.
    registerSequence(pattern_.prefix.c_str(), pattern_.suffix.c_str(), pattern_.width);
    heldPixels_.reset(new uint8_t[FRAME_PIXELS]());
    std::memset(heldDac_, 0, sizeof heldDac_);
    return true;
}

void PngSequenceWriter::holdScreen() {
    // Pixels and palette are copied together, so later drawing cannot change the frame waiting to
    // be written.
    std::memcpy(heldPixels_.get(), framePixels, FRAME_PIXELS);
    std::memcpy(heldDac_, dacRegisters, sizeof heldDac_);
}

bool PngSequenceWriter::writeHeldFrame(std::string& error) {
    formatFrameName(pattern_, written_, frameName_);
    // Counted before it is renamed into place, so a signal cannot miss it.
    setSequenceCount(written_ + 1);
    if (!png_.write(frameName_, heldPixels_.get(), heldDac_, scale_, error)) {
        // The number was not used: the count goes back, and the next call tries the same name
        // again.
        setSequenceCount(written_);
        return false;
    }
    ++written_;
    return true;
}

bool PngSequenceWriter::finish(std::string&) {
    forgetSequence();
    written_ = 0; // they are the recording now
    heldPixels_.reset();
    return true;
}

void PngSequenceWriter::discard() {
    // The sequence stays registered until the loop ends, so a fatal signal part way still removes
    // the rest.
    for (uint64_t n = 0; n < written_; ++n) {
        formatFrameName(pattern_, n, frameName_);
        unlink(frameName_.c_str());
    }
    forgetSequence();
    written_ = 0;
    heldPixels_.reset();
}
