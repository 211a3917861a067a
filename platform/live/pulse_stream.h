// Taking what a PulseAudio record stream holds, apart from the connection:
// the stream's calls come in a table, so that what the reading does when the
// library refuses a call can be tried without a server.
#pragma once
#include <pulse/stream.h>

#include <cstddef>
#include <cstdint>

struct PulseStreamCalls {
    int (*peek)(pa_stream* stream, const void** data, size_t* bytes);
    int (*drop)(pa_stream* stream);
};

// libpulse's own pa_stream_peek and pa_stream_drop.
extern const PulseStreamCalls LIBPULSE_STREAM_CALLS;

struct PulseStreamReader {
    const PulseStreamCalls* calls = &LIBPULSE_STREAM_CALLS;
    // A call failed: the stream is no use any more (kept until reset).
    bool failed = false;

    // Hands everything the stream holds, in order, to `take` without waiting;
    // a hole (sound the server lost) comes as silence. How many samples came.
    // Nothing is read once a call has failed.
    size_t drain(pa_stream* stream, void (*take)(const int16_t* samples, size_t count));
};
