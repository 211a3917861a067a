// The headless machine for tests, without a command line.
#include "support/test_machine.h"

#include "platform/devices/dsp_device.h"
#include "platform/devices/frame_buffer.h"
#include "platform/devices/key_buffer.h"
#include "platform/devices/port_bus.h"
#include "platform/devices/vga_dac.h"
#include "platform/headless/headless_machine.h"
#include "platform/machine/frames.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/stop.h"

void resetInterruptFlag();

// The order matters: old devices and ports are cleared before the machine starts, and the DAC and
// DSP are attached last, since releaseAllPorts would drop their claims.
void startTestMachine(const uint8_t* samples, size_t count, uint32_t sampleRateHz) {
    releaseAllPorts();
    resetDac();
    resetDsp();
    resetGraphics();
    clearKeyBuffer();
    resetInterruptFlag();
    runStats = RunStats{};
    frameSink = nullptr;
    clearStopRequest();
    startHeadlessWithSamples(count > 0 ? samples : nullptr, count, sampleRateHz);
    attachDac();
    // The DSP needs both a count and a pointer. Without them its ports stay unclaimed, which is
    // how tests get a machine without a card.
    if (count > 0 && samples != nullptr) attachDsp();
}

void typeTestKeys(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) pushKeyByte(bytes[i]);
}

size_t testSamplesConsumed() { return static_cast<size_t>(headlessSamplesConsumed()); }
