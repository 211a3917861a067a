// Recording allocates nothing per frame once its first frame is written:
// neither our code nor libpng, zlib or the C library under it. Every malloc
// of the process is counted while a test has armed the counter, so this file
// is a program of its own (and not built with the sanitizers, which own malloc).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine/frames.h"
#include "platform/media/recorder.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<bool> armed{false};
std::atomic<uint64_t> allocations{0};
void count() {
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    count();
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

namespace {

class RecordingAllocation : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        char name[] = "/tmp/recording-allocation-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
        frameSink = nullptr;
        std::memset(framePixels, 0, FRAME_PIXELS);
        std::memset(dacRegisters, 0, sizeof dacRegisters);
    }
    void TearDown() override {
        armed = false;
        std::string ignored;
        finishRecording(ignored);
        frameSink = nullptr;
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    static void draw(int k) {
        framePixels[(k * 7919) % FRAME_PIXELS] = static_cast<uint8_t>(k + 1);
        dacRegisters[3 * (k % 200 + 1)] = static_cast<uint8_t>(k & 63);
        ++dacChanges;
    }
    std::string dir;
};

TEST_P(RecordingAllocation, AFrameAllocatesNothingOnceTheFirstIsWritten) {
    std::string error;
    ASSERT_TRUE(startRecording({dir + "/" + GetParam(), "", {}}, error)) << error;
    error.reserve(256);
    draw(0);
    frameSink(0);
    draw(1);
    frameSink(1); // frame 0 written: every buffer has its size now
    allocations = 0;
    armed = true;
    for (int k = 2; k < 12; ++k) {
        draw(k);
        frameSink(static_cast<uint64_t>(k));
    }
    armed = false;
    EXPECT_EQ(0u, allocations.load()) << GetParam();
    ASSERT_TRUE(finishRecording(error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordingAllocation, ::testing::Values("out.y4m", "frame%05d.png"));

} // namespace
