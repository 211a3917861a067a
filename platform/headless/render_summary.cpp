// How a headless render ended, in one line.
#include "platform/headless/render_summary.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/machine/clock.h"
#include "platform/text/quoted_text.h"

// Builds the closing line of a headless render from its frame counts and the file name, either for
// a run cut short or for a finished one. Both lines format times through clockText, which drops
// part seconds, and take the recording's length from framesHeld, so a render that showed nothing
// still counts one frame. Only writtenLine asks the file system, so the file has to be complete by
// then for its size to be final.
std::string clockText(uint64_t frames) {
    const uint64_t seconds = frames / FRAMES_PER_SECOND;
    char text[48];
    if (seconds >= 3600) {
        // Minutes start again at each hour: 3725 seconds give 1:02:05.
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

namespace {

uint64_t framesHeld(const RenderSummary& summary) { return summary.framesShown > 0 ? summary.framesShown : 1; }

// Units are decimal, so 12,400,000 bytes read as 12.4 MB.
std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    } else if (bytes < 1000ull * 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    }
    return text;
}

} // namespace

std::string interruptedLine(const RenderSummary& summary, const std::string& file) {
    std::string line = "interrupted at " + clockText(summary.framesShown);
    if (summary.inputFrames != 0) line += " of " + clockText(summary.inputFrames);
    if (!file.empty()) line += ": " + shownName(file) + " holds the first " + clockText(framesHeld(summary));
    return line;
}

std::string writtenLine(const RenderSummary& summary, const std::string& file) {
    const std::string length = clockText(framesHeld(summary));
    // A percent sign marks a numbered picture pattern; no single file stands for it, so frames are
    // counted instead of bytes.
    if (file.find('%') != std::string::npos) {
        return "wrote " + shownName(file) + ": " + length + ", " + std::to_string(framesHeld(summary)) + " frames";
    }
    struct stat st;
    // A file that cannot be examined also gives the empty string.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return "wrote " + shownName(file) + ": " + length + ", " + sizeText(static_cast<uint64_t>(st.st_size));
}
