// Micro-benchmarks of the hot paths: the drawing step of each mode, its parts,
// the frame conversion of the writers, and the palette rotation.
//
// Everything runs on the headless machine, so the clock is virtual and the
// figures are CPU time only. The drawing loops end the way a headless run
// does: the input runs out and an Esc waits in the key buffer, so a loop
// over 2N samples makes about N steps; the steps actually made are counted
// from the machine's own stats.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/control.h"
#include "modes/modes.h"
#include "modes/trails.h"
#include "palette/palette_map.h"
#include "palette/vga_palette.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/dos/graphics.h"
#include "platform/machine/stats.h"
#include "platform/media/frame_convert.h"
#include "screen/graphics.h"
#include "support/test_machine.h"
#include "tables/tables.h"

namespace {

constexpr uint32_t SAMPLE_RATE_HZ = 48000;

// Something like music: two tones beating, an envelope and a little noise,
// as card samples 0..255 around 128.
std::vector<uint8_t> makeSamples(size_t count) {
    std::vector<uint8_t> samples(count);
    uint32_t noise = 12345;
    constexpr double PI = 3.14159265358979323846;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / SAMPLE_RATE_HZ;
        noise = noise * 1664525u + 1013904223u;
        const double jitter = static_cast<double>(noise >> 24) / 255.0 - 0.5;
        const double level = 0.55 * std::sin(2 * PI * 220 * t) + 0.3 * std::sin(2 * PI * 331 * t) + 0.1 * jitter;
        const double envelope = 0.6 + 0.4 * std::sin(2 * PI * 0.5 * t);
        const long value = std::lround(128 + 120 * envelope * level);
        samples[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return samples;
}

const std::vector<uint8_t>& benchSamples() {
    static const std::vector<uint8_t> samples = makeSamples(SAMPLE_RATE_HZ * 10);
    return samples;
}

// The program's start-up on a fresh headless machine fed `count` samples.
void startProgram(size_t count) {
    const std::vector<uint8_t>& samples = benchSamples();
    startTestMachine(samples.data(), count < samples.size() ? count : samples.size(), SAMPLE_RATE_HZ);
    resetControl();
    resetModes();
    resetTrails();
    resetScreen();
    resetPaletteMaps();
    resetVgaPalette();
    resetTables();
    checkSoundCard();
    buildTables();
    loadPaletteMaps();
    initGraphics();
}

// One mode's drawing loop until the input runs out; ns per drawing step.
void drawingSteps(benchmark::State& state, DisplayMode mode) {
    const size_t samplesPerRun = static_cast<size_t>(state.range(0));
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        startProgram(samplesPerRun);
        prepareMode(mode);
        cleardevice();
        const uint64_t before = runStats.steps;
        state.ResumeTiming();
        runMode(mode);
        steps += runStats.steps - before;
    }
    // items_per_second: drawing steps per second of CPU time.
    state.SetItemsProcessed(static_cast<int64_t>(steps));
}

void BM_StepClouds(benchmark::State& state) { drawingSteps(state, MODE_CLOUDS); }
void BM_StepDefault(benchmark::State& state) { drawingSteps(state, MODE_DEFAULT); }
void BM_StepColshift(benchmark::State& state) { drawingSteps(state, MODE_COLSHIFT); }
BENCHMARK(BM_StepClouds)->Arg(400000);
BENCHMARK(BM_StepDefault)->Arg(400000);
BENCHMARK(BM_StepColshift)->Arg(400000);

// The parts of a step, on tables and a screen as the program has them.
void BM_PointOffset(benchmark::State& state) {
    startProgram(16);
    int16_t angle = 0;
    int16_t amplitude = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pointOffset(armCos[1][angle], amplitude));
        angle = static_cast<int16_t>((angle + 7) & 0xFF);
        amplitude = static_cast<int16_t>((amplitude + 3) % 244);
    }
}
BENCHMARK(BM_PointOffset);

void BM_PlotSymmetric(benchmark::State& state) {
    startProgram(16);
    int16_t x = 0;
    int16_t y = 0;
    for (auto _ : state) {
        plotSymmetric(x, y, 7);
        x = static_cast<int16_t>((x + 13) & 0xFF);
        y = static_cast<int16_t>((y + 29) & 0xFF);
    }
    benchmark::DoNotOptimize(framePixels);
}
BENCHMARK(BM_PlotSymmetric);

void BM_DrawSlot(benchmark::State& state) {
    startProgram(16);
    int16_t slot = 0;
    int16_t angle = 0;
    for (auto _ : state) {
        drawSlot(slot, angle, 200, slot);
        slot = static_cast<int16_t>(slot + 1 == 300 ? 0 : slot + 1);
        angle = static_cast<int16_t>(angle + 37 >= 244 ? angle + 37 - 244 : angle + 37);
    }
    benchmark::DoNotOptimize(framePixels);
}
BENCHMARK(BM_DrawSlot);

void BM_EraseSlot(benchmark::State& state) {
    startProgram(16);
    for (int16_t slot = 0; slot < 300; ++slot) {
        drawSlot(slot, static_cast<int16_t>(slot * 37 % 244), 200, slot);
    }
    int16_t slot = 0;
    for (auto _ : state) {
        eraseSlot(slot);
        slot = static_cast<int16_t>(slot + 1 == 300 ? 0 : slot + 1);
    }
    benchmark::DoNotOptimize(framePixels);
}
BENCHMARK(BM_EraseSlot);

// Frames as the recorder sees them: the screen of a clouds run at 60 frames
// a second (800 input samples, 400 steps, apart), through the colour-shift
// palette.
struct FramePair {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    uint8_t dac[DAC_ENTRIES * 3];
};

const FramePair& framePair() {
    static FramePair pair = [] {
        FramePair made;
        constexpr size_t SAMPLES_PER_FRAME = SAMPLE_RATE_HZ / 60;
        startProgram(SAMPLE_RATE_HZ * 2);
        prepareMode(MODE_CLOUDS);
        cleardevice();
        runMode(MODE_CLOUDS);
        made.first.assign(framePixels, framePixels + FRAME_PIXELS);
        startProgram(SAMPLE_RATE_HZ * 2 + SAMPLES_PER_FRAME);
        prepareMode(MODE_CLOUDS);
        cleardevice();
        runMode(MODE_CLOUDS);
        made.second.assign(framePixels, framePixels + FRAME_PIXELS);
        std::memcpy(made.dac, paletteMaps[MODE_COLSHIFT].rgb, sizeof made.dac);
        return made;
    }();
    return pair;
}

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(FRAME_PIXELS);
    std::vector<uint8_t> u = std::vector<uint8_t>(FRAME_PIXELS);
    std::vector<uint8_t> v = std::vector<uint8_t>(FRAME_PIXELS);
    YuvPlanes view() { return {y.data(), u.data(), v.data()}; }
};

void BM_FrameConvertFull(benchmark::State& state) {
    const FramePair& frames = framePair();
    YuvPalette palette;
    buildYuvPalette(frames.dac, palette);
    Planes planes;
    for (auto _ : state) {
        convertFrameYuv(frames.first.data(), FRAME_PIXELS, palette, planes.view());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAME_PIXELS);
}
BENCHMARK(BM_FrameConvertFull);

// The delta path between two successive frames: change says what the palette did.
void frameConvertDelta(benchmark::State& state, PaletteChange change) {
    const FramePair& frames = framePair();
    YuvPalette palette;
    buildYuvPalette(frames.dac, palette);
    Planes planes;
    std::vector<uint8_t> previous(frames.first);
    convertFrameYuv(previous.data(), FRAME_PIXELS, palette, planes.view());
    bool toSecond = true;
    for (auto _ : state) {
        const uint8_t* next = toSecond ? frames.second.data() : frames.first.data();
        updateFrameYuv(next, previous.data(), FRAME_PIXELS, palette, change, planes.view());
        benchmark::ClobberMemory();
        toSecond = !toSecond;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAME_PIXELS);
}
void BM_FrameConvertDeltaSamePalette(benchmark::State& state) { frameConvertDelta(state, PaletteChange::None); }
void BM_FrameConvertDeltaKeepsZero(benchmark::State& state) { frameConvertDelta(state, PaletteChange::KeepsEntryZero); }
BENCHMARK(BM_FrameConvertDeltaSamePalette);
BENCHMARK(BM_FrameConvertDeltaKeepsZero);

void BM_BuildYuvPalette(benchmark::State& state) {
    const FramePair& frames = framePair();
    YuvPalette palette;
    for (auto _ : state) {
        buildYuvPalette(frames.dac, palette);
        benchmark::DoNotOptimize(palette);
    }
}
BENCHMARK(BM_BuildYuvPalette);

// What a window presenter does per frame: indices through a 256-entry table
// into 32-bit pixels (the loop of bench/floor_present_sdl.cpp).
void BM_FrameConvertArgbTable(benchmark::State& state) {
    const FramePair& frames = framePair();
    uint32_t table[DAC_ENTRIES];
    for (int i = 0; i < DAC_ENTRIES; ++i) {
        table[i] = 0xFF000000u | static_cast<uint32_t>(expandDacLevel(frames.dac[3 * i] & 0x3F)) << 16 |
                   static_cast<uint32_t>(expandDacLevel(frames.dac[3 * i + 1] & 0x3F)) << 8 |
                   expandDacLevel(frames.dac[3 * i + 2] & 0x3F);
    }
    std::vector<uint32_t> out(FRAME_PIXELS);
    for (auto _ : state) {
        const uint8_t* in = frames.first.data();
        for (size_t i = 0; i < FRAME_PIXELS; ++i) out[i] = table[in[i]];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAME_PIXELS);
}
BENCHMARK(BM_FrameConvertArgbTable);

// One palette step of the colour-shift mode: rotate 1..255 by `steps`
// entries and upload all 256 in bursts at retrace starts (the virtual clock
// moves, nothing sleeps).
void BM_RotatePalette(benchmark::State& state) {
    startProgram(16);
    prepareMode(MODE_COLSHIFT);
    const uint16_t steps = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        rotatePalette(1, steps);
    }
    benchmark::DoNotOptimize(dacRegisters);
}
BENCHMARK(BM_RotatePalette)->Arg(1)->Arg(127);

// colorsPerRetrace below 256: several bursts, each after its own retrace wait.
void BM_RotatePaletteBursts(benchmark::State& state) {
    startProgram(16);
    prepareMode(MODE_COLSHIFT);
    colorsPerRetrace = static_cast<int16_t>(state.range(0));
    for (auto _ : state) {
        rotatePalette(1, 1);
    }
    benchmark::DoNotOptimize(dacRegisters);
}
BENCHMARK(BM_RotatePaletteBursts)->Arg(64);

} // namespace

BENCHMARK_MAIN();
