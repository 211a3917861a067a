// A progress line for long headless renders: percent, frames, speed, time left.
//
// It rides on the frame sink: frames come 60 per second of input, and every
// PROGRESS_CHECK_FRAMES the wall clock is read (a vDSO call); the line is
// rewritten at most PROGRESS_PERIOD_S apart. The input's length in seconds
// comes from the clock itself: frame k lies at k / 60 s, and the share of
// the input read by then gives the whole.
#include "platform/headless/progress.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/headless/headless_machine.h"
#include "platform/machine/clock.h"
#include "platform/machine/frames.h"
#include "platform/media/audio_file.h"

namespace {

// Inputs up to this long finish before a progress line would be worth reading.
constexpr double PROGRESS_MIN_INPUT_SECONDS = 5.0;
constexpr uint64_t PROGRESS_CHECK_FRAMES = 15;
constexpr double PROGRESS_PERIOD_S = 0.25;
constexpr char CLEAR_LINE[] = "\r\033[K";

struct Progress {
    bool active = false;
    bool decided = false; // whether the input is long enough is known
    bool shown = false;   // the line is on the terminal now
    double startS = 0;
    double lastShownS = 0;
    int64_t frameLimit = -1;
    FrameSink next = nullptr;
};

Progress progress;
bool exitHandlerInstalled = false;

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void writeTerminal(const char* text, int length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, static_cast<size_t>(length));
        if (n <= 0) return; // a progress line is not worth an error
        text += n;
        length -= static_cast<int>(n);
    }
}

void clearLine() {
    if (!progress.shown) return;
    writeTerminal(CLEAR_LINE, sizeof CLEAR_LINE - 1);
    progress.shown = false;
}

// Share of the run done: of the input, or of --frames N when that ends it sooner.
double doneFraction(uint64_t frames) {
    double fraction = 0;
    const uint64_t length = headlessInputLength();
    if (length > 0) fraction = static_cast<double>(headlessSamplesConsumed()) / static_cast<double>(length);
    if (progress.frameLimit > 0) {
        fraction = std::max(fraction, static_cast<double>(frames) / static_cast<double>(progress.frameLimit));
    }
    return std::min(fraction, 1.0);
}

// "42.0%  2520 frames  31.5x real time, 0:03 left", then erase the rest of the line.
int formatProgressLine(char* out, int size, double fraction, uint64_t frames, double speed, double secondsLeft) {
    char left[32] = "";
    if (secondsLeft >= 0) {
        const long total = static_cast<long>(secondsLeft + 0.5);
        std::snprintf(left, sizeof left, ", %ld:%02ld left", total / 60, total % 60);
    }
    const int length = std::snprintf(out, static_cast<size_t>(size), "%5.1f%%  %llu frames  %.1fx real time%s\033[K",
                                     fraction * 100, static_cast<unsigned long long>(frames), speed, left);
    return std::min(length, size - 1);
}

// Frames, speed and the time drawn, for an input whose length nobody knows.
int formatOpenEndedLine(char* out, int size, uint64_t frames, double speed, double virtualS) {
    const long drawn = static_cast<long>(virtualS);
    const int length = std::snprintf(out, static_cast<size_t>(size), "%llu frames  %.1fx real time, %ld:%02ld\033[K",
                                     static_cast<unsigned long long>(frames), speed, drawn / 60, drawn % 60);
    return std::min(length, size - 1);
}

void checkProgress(uint64_t frame) {
    const double now = wallSeconds();
    const uint64_t frames = frame + 1;
    const double virtualS = static_cast<double>(frames) / FRAMES_PER_SECOND;
    const double fraction = doneFraction(frames);
    const bool openEnded = headlessInputLength() == AudioFile::UNKNOWN_FRAMES && progress.frameLimit <= 0;
    if (!progress.decided && openEnded) {
        if (virtualS < PROGRESS_MIN_INPUT_SECONDS) return;
        progress.decided = true;
    }
    if (!progress.decided) {
        if (virtualS < 1.0 || fraction <= 0) return;
        progress.decided = true;
        if (virtualS / fraction <= PROGRESS_MIN_INPUT_SECONDS) {
            progress.active = false;
            return;
        }
    }
    if (now - progress.lastShownS < PROGRESS_PERIOD_S) return;
    progress.lastShownS = now;
    const double elapsedS = now - progress.startS;
    const double speed = elapsedS > 0 ? virtualS / elapsedS : 0;
    const double leftS = fraction > 0 ? elapsedS * (1 - fraction) / fraction : -1;
    char line[160];
    const int length =
        openEnded ? formatOpenEndedLine(line + 1, static_cast<int>(sizeof line) - 1, frames, speed, virtualS)
                  : formatProgressLine(line + 1, static_cast<int>(sizeof line) - 1, fraction, frames, speed, leftS);
    line[0] = '\r';
    writeTerminal(line, length + 1);
    progress.shown = true;
}

void progressFrame(uint64_t frame) {
    if (progress.active && frame % PROGRESS_CHECK_FRAMES == PROGRESS_CHECK_FRAMES - 1) checkProgress(frame);
    if (progress.next != nullptr) progress.next(frame);
}

void clearOnExit() { clearLine(); }

} // namespace

void startProgress(const ProgressConfig& config) {
    const FrameSink next = progress.next;
    progress = Progress{};
    progress.next = next;
    if (!config.headless || config.quiet || isatty(STDERR_FILENO) != 1) return;
    progress.frameLimit = config.frameLimit;
    progress.active = true;
    progress.startS = wallSeconds();
    progress.lastShownS = progress.startS;
    if (!exitHandlerInstalled) {
        std::atexit(clearOnExit);
        exitHandlerInstalled = true;
    }
    if (frameSink != progressFrame) {
        progress.next = frameSink;
        frameSink = progressFrame;
    }
}

void finishProgress() {
    clearLine();
    progress.active = false;
}
