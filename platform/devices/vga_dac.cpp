// Emulated VGA DAC: colour registers, the BIOS block service and the retrace status.
//
// Ports:
//   0x3C8 write  DAC write index: the register the next data byte begins
//   0x3C9 write  DAC data: red, green, blue; after the third byte the index
//                moves to the next register (wrapping at 256)
//   0x3DA read   input status 1: bit 3 is set during a vertical retrace
//
// Retraces start with every frame, at k / 60 s on the machine's clock. A
// program waits for one by reading 0x3DA again and again; so that waiting
// never spins, a read that finds the bit as the previous read did is taken
// as a poll and moves the clock to the next edge: out of a retrace it lets the
// retrace pass, outside one it waits for the start of the next. Headless the
// retrace lasts one tick, so "let a retrace under way pass, then wait for the
// next" moves the clock to the first frame start strictly after it.
#include "platform/devices/vga_dac.h"

#include "platform/devices/port_bus.h"
#include "platform/dos/bios.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/work_place.h"

uint8_t dacRegisters[DAC_ENTRIES * 3] = {};
uint32_t dacChanges = 0;

namespace {

constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t DAC_DATA = 0x3C9;
constexpr uint16_t INPUT_STATUS = 0x3DA;
constexpr uint8_t STATUS_RETRACE = 0x08;
constexpr uint8_t DAC_LEVEL_MASK = 0x3F;
constexpr uint64_t NO_FRAME = ~0ull;

struct DacState {
    uint8_t writeIndex = 0;
    uint8_t component = 0;
    bool lastStatusValid = false;
    uint8_t lastStatus = 0;
    uint64_t passedFrame = NO_FRAME;  // retrace that a poll has let pass
    uint64_t arrivedFrame = NO_FRAME; // retrace that a poll waited for
};

DacState dac;

bool inRetrace(Ticks now, uint64_t& frame) {
    uint64_t next = frameAfter(now);
    frame = next - 1;
    if (frame == dac.passedFrame) return false;
    return frame == dac.arrivedFrame || now - frameStartTicks(frame) < clockRates.retraceTicks;
}

uint8_t readStatus(uint16_t) {
    uint64_t frame = 0;
    bool retrace = inRetrace(machine->now(), frame);
    uint8_t status = retrace ? STATUS_RETRACE : 0;
    // A retrace wait is counted once, at the read that finds the bit come
    // up (before it waits): however many polls the timing takes, a program
    // that lets a retrace pass and waits for the next makes exactly one.
    const bool seenDown = dac.lastStatusValid && dac.lastStatus == 0;
    if (dac.lastStatusValid && status == dac.lastStatus) {
        if (retrace) {
            dac.passedFrame = frame;
            status = 0;
        } else {
            countWork();
            dac.arrivedFrame = frame + 1;
            machine->waitUntil(frameStartTicks(frame + 1));
            status = STATUS_RETRACE;
        }
    } else if (retrace && seenDown) {
        countWork();
    }
    dac.lastStatusValid = true;
    dac.lastStatus = status;
    return status;
}

void writePort(uint16_t port, uint8_t value) {
    if (port == DAC_WRITE_INDEX) {
        dac.writeIndex = value;
        dac.component = 0;
        if (value == 0) ++runStats.paletteUploads;
    } else if (port == DAC_DATA) {
        dacRegisters[dac.writeIndex * 3 + dac.component] = value & DAC_LEVEL_MASK;
        ++dacChanges;
        if (++dac.component == 3) {
            dac.component = 0;
            dac.writeIndex = static_cast<uint8_t>(dac.writeIndex + 1); // wraps at 256
        }
    }
}

} // namespace

void attachDac() {
    claimPorts(DAC_WRITE_INDEX, DAC_DATA, nullptr, writePort);
    claimPorts(INPUT_STATUS, INPUT_STATUS, readStatus, nullptr);
}

void resetDac() {
    for (uint8_t& v : dacRegisters) v = 0;
    dacChanges = 0;
    dac = DacState{};
}

void biosSetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
    for (uint32_t i = 0; i < count && first + i < DAC_ENTRIES; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            dacRegisters[(first + i) * 3 + c] = rgb[i * 3 + c] & DAC_LEVEL_MASK;
        }
    }
    ++dacChanges;
    ++runStats.paletteUploads;
}

void biosReadDacBlock(uint16_t first, uint16_t count, uint8_t* rgb) {
    for (uint32_t i = 0; i < count && first + i < DAC_ENTRIES; ++i) {
        for (uint32_t c = 0; c < 3; ++c) rgb[i * 3 + c] = dacRegisters[(first + i) * 3 + c];
    }
}
