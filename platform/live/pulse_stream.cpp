// Taking what a PulseAudio record stream holds (see the header).
#include "platform/live/pulse_stream.h"

namespace {

int peekStream(pa_stream* stream, const void** data, size_t* bytes) { return pa_stream_peek(stream, data, bytes); }
int dropStream(pa_stream* stream) { return pa_stream_drop(stream); }

} // namespace

const PulseStreamCalls LIBPULSE_STREAM_CALLS = {peekStream, dropStream};

size_t PulseStreamReader::drain(pa_stream* stream, void (*take)(const int16_t* samples, size_t count)) {
    if (failed) return 0;
    size_t came = 0;
    static int16_t silence[1024];
    // Peek until nothing is left (no size asked first: every call into the
    // library checks for a fork with a system call).
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (calls->peek(stream, &data, &bytes) < 0) {
            failed = true;
            break;
        }
        if (bytes == 0) break;
        const size_t count = bytes / sizeof(int16_t);
        if (data != nullptr) {
            take(static_cast<const int16_t*>(data), count);
        } else {
            // A hole: the server lost sound there; it is silence on the timeline.
            for (size_t left = count; left > 0;) {
                const size_t n = left < 1024 ? left : 1024;
                take(silence, n);
                left -= n;
            }
        }
        came += count;
        if (calls->drop(stream) < 0) {
            failed = true;
            break;
        }
    }
    return came;
}
