// Nothing allocates once the program has started: the drawing loops, the DSP
// reads, the palette uploads, the key handling and the frames the machine takes.
//
// Every form of operator new is replaced by one that counts while a test has
// armed the counter and otherwise just allocates, so the other tests in this
// binary see no difference.
#include <gtest/gtest.h>

#include "program_fixture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/dos/conio.h"
#include "platform/dos/graphics.h"
#include "platform/machine/stats.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

std::atomic<bool> countingArmed{false};
std::atomic<uint64_t> allocationsCounted{0};

void* allocate(std::size_t size) {
    if (countingArmed.load(std::memory_order_relaxed)) allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (countingArmed.load(std::memory_order_relaxed)) allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// The colour-shift mode waits for a retrace on every step, so its steps come
// at the frame rate: a low sample rate gives it thousands of steps from a
// short input, while the other modes draw one step per two samples.
constexpr uint32_t INPUT_RATE_HZ = 8000;
constexpr size_t INPUT_SAMPLES = 60 * INPUT_RATE_HZ;
uint8_t input[INPUT_SAMPLES];

struct ModeRun {
    const char* name;
    uint8_t modeKey;
    DisplayMode mode;
};

const ModeRun MODE_RUNS[] = {
    {"clouds", static_cast<uint8_t>(DISPLAY_MODES[MODE_CLOUDS].key), MODE_CLOUDS},
    {"default", static_cast<uint8_t>(DISPLAY_MODES[MODE_DEFAULT].key), MODE_DEFAULT},
    {"colourShift", static_cast<uint8_t>(DISPLAY_MODES[MODE_COLSHIFT].key), MODE_COLSHIFT},
};

class NoAllocation : public ::testing::TestWithParam<ModeRun> {
protected:
    void SetUp() override {
        // A signal that reaches every angle and amplitude.
        uint32_t lcg = 12345;
        for (uint8_t& s : input) {
            lcg = lcg * 1103515245u + 12345u;
            s = static_cast<uint8_t>(lcg >> 24);
        }
        startTestMachine(input, INPUT_SAMPLES, INPUT_RATE_HZ);
        resetProgram();
        // Start-up, which may allocate (the map files are opened as streams).
        checkSoundCard();
        buildTables();
        loadPaletteMaps();
        initGraphics();
        prepareMode(currentMode);
        cleardevice();
    }
    void TearDown() override { countingArmed = false; }
};

TEST_P(NoAllocation, MainLoopAfterStartUp) {
    const ModeRun& run = GetParam();
    // The keys of a busy user: the mode, both settings changed both ways, F1.
    const uint8_t keys[] = {run.modeKey,
                            0,
                            static_cast<uint8_t>(SCAN_UP),
                            0,
                            static_cast<uint8_t>(SCAN_F3),
                            0,
                            static_cast<uint8_t>(SCAN_DOWN),
                            0,
                            static_cast<uint8_t>(SCAN_UP),
                            0,
                            static_cast<uint8_t>(SCAN_F2),
                            0,
                            static_cast<uint8_t>(SCAN_DOWN),
                            0,
                            static_cast<uint8_t>(SCAN_F1)};
    allocationsCounted = 0;
    countingArmed = true;
    typeTestKeys(keys, sizeof keys);
    // The main loop, until the input runs out and the machine types Esc.
    uint64_t cycles = 0;
    while (currentMode != MODE_QUIT && cycles < 100) {
        runMode(currentMode);
        handleKey(getch());
        if (currentMode != MODE_QUIT) {
            prepareMode(currentMode);
            cleardevice();
        }
        ++cycles;
    }
    countingArmed = false;
    const uint64_t allocations = allocationsCounted;

    EXPECT_EQ(allocations, 0u) << run.name;
    EXPECT_EQ(currentMode, MODE_QUIT) << "the run did not end with the input";
    // The run must have done the work it claims to check.
    EXPECT_GE(runStats.steps, 3000u) << run.name;
    EXPECT_GE(runStats.framesShown, 3000u) << run.name;
    EXPECT_GE(runStats.paletteUploads, 8u) << run.name;
    EXPECT_GE(testSamplesConsumed(), INPUT_SAMPLES) << run.name;
}

INSTANTIATE_TEST_SUITE_P(EachMode, NoAllocation, ::testing::ValuesIn(MODE_RUNS),
                         [](const ::testing::TestParamInfo<ModeRun>& info) { return std::string(info.param.name); });

// The counter itself works, so a zero above means something.
TEST(AllocationCounter, SeesAnAllocationWhileArmed) {
    static int* volatile kept = nullptr; // so the pair cannot be optimised away
    allocationsCounted = 0;
    countingArmed = true;
    kept = new int(7);
    countingArmed = false;
    delete kept;
    EXPECT_EQ(allocationsCounted.load(), 1u);
}

} // namespace
