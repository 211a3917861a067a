// Fuzzes the table that tells from a stream's first bytes whether it is read
// from the pipe or from a copy.
//
// The first input byte chooses the run's kind (exact or not); the rest are
// the stream's first bytes, as many as a look at the pipe sees. Once all
// bytes are there the answer is known, and the answer a shorter start gave
// once known never changes as more bytes come; nor does a kind the start
// names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/stream_kind.h"

namespace {
// What the look at a pipe sees at the most.
constexpr size_t MOST_HEAD_BYTES = 4096;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool exact = (data[0] & 1) != 0;
    const unsigned char* head = data + 1;
    const size_t length = size - 1 < MOST_HEAD_BYTES ? size - 1 : MOST_HEAD_BYTES;
    const StreamRead whole = streamReadOf(head, length, true, exact);
    if (whole == StreamRead::NotYetKnown) std::abort();
    for (size_t n = 0; n <= length; ++n) {
        const StreamRead part = streamReadOf(head, n, false, exact);
        if (part != StreamRead::NotYetKnown && part != streamReadOf(head, length, false, exact)) std::abort();
        if (part != StreamRead::NotYetKnown && part != whole) std::abort();
        // A start that names a kind names it whatever follows.
        if (streamKindNamed(head, n) && !streamKindNamed(head, length)) std::abort();
    }
    return 0;
}
