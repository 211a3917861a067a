// Reading a record stream: what came is taken in order, holes as silence,
// and a call the library refuses leaves the stream marked failed.
#include "platform/live/pulse_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the fake stream answers to each peek, in turn: -1 refuses; a null
// fragment with bytes is a hole; 0 bytes is "nothing more".
struct Answer {
    int result;
    std::vector<int16_t> samples;
    size_t holeBytes;
};

struct FakeStream {
    std::vector<Answer> answers;
    size_t next = 0;
    int peeks = 0;
    int drops = 0;
    int refuseDrop = -1; // the drop (counted from 1) that fails; -1: none
};

FakeStream fake;
std::vector<int16_t> taken;

int fakePeek(pa_stream*, const void** data, size_t* bytes) {
    ++fake.peeks;
    const Answer a = fake.next < fake.answers.size() ? fake.answers[fake.next++] : Answer{0, {}, 0};
    *data = a.samples.empty() ? nullptr : fake.answers[fake.next - 1].samples.data();
    *bytes = a.samples.empty() ? a.holeBytes : a.samples.size() * sizeof(int16_t);
    return a.result;
}

int fakeDrop(pa_stream*) { return ++fake.drops == fake.refuseDrop ? -1 : 0; }

void take(const int16_t* samples, size_t count) { taken.insert(taken.end(), samples, samples + count); }

const PulseStreamCalls FAKE_CALLS = {fakePeek, fakeDrop};

TEST(PulseStreamTest, TakesWhatCameAndMarksARefusedCall) {
    const struct {
        const char* what;
        std::vector<Answer> answers;
        int refuseDrop;
        std::vector<int16_t> taken;
        bool failed;
        int peeks;
    } cases[] = {
        {"nothing there", {}, -1, {}, false, 1},
        {"two fragments", {{0, {1, 2}, 0}, {0, {3}, 0}}, -1, {1, 2, 3}, false, 3},
        {"a hole is silence", {{0, {5}, 0}, {0, {}, 3 * sizeof(int16_t)}, {0, {6}, 0}}, -1, {5, 0, 0, 0, 6}, false, 4},
        {"the first peek refused", {{-1, {}, 0}}, -1, {}, true, 1},
        {"refused after a fragment", {{0, {7, 8}, 0}, {-1, {}, 0}, {0, {9}, 0}}, -1, {7, 8}, true, 2},
        {"a refused drop ends the reading", {{0, {4}, 0}, {0, {5}, 0}}, 1, {4}, true, 1},
    };
    for (const auto& c : cases) {
        fake = FakeStream{c.answers, 0, 0, 0, c.refuseDrop};
        taken.clear();
        PulseStreamReader reader;
        reader.calls = &FAKE_CALLS;
        const size_t came = reader.drain(nullptr, take);
        EXPECT_EQ(taken, c.taken) << c.what;
        EXPECT_EQ(came, c.taken.size()) << c.what;
        EXPECT_EQ(reader.failed, c.failed) << c.what;
        EXPECT_EQ(fake.peeks, c.peeks) << c.what;
        // A failed stream is not read again, whatever it would give now.
        fake = FakeStream{{{0, {1}, 0}}, 0, 0, 0, -1};
        taken.clear();
        EXPECT_EQ(reader.drain(nullptr, take), c.failed ? 0u : 1u) << c.what;
        EXPECT_EQ(fake.peeks, c.failed ? 0 : 2) << c.what;
    }
}

} // namespace
