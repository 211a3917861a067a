// Emulated sound-card DSP: reset handshake and direct-mode input.
//
// Ports (base 0x220):
//   0x226 write  reset: 1 starts a reset, 0 ends it; the ready byte 0xAA is
//                offered READY_DELAY after the end, on the machine's clock
//   0x22A read   read data
//   0x22C write  command / data;  read: write status, bit 7 set while busy
//   0x22E read   read status: bit 7 set while a byte waits at 0x22A
// Commands: 0x20 direct input (convert the current input sample once),
// 0x10 direct output (the next byte is a sample; there is no speaker here),
// 0xD1 / 0xD3 speaker on / off.
#include "platform/devices/dsp_device.h"

#include "platform/devices/port_bus.h"
#include "platform/machine/audio_source.h"
#include "platform/machine/machine.h"
#include "platform/machine/work_place.h"

namespace {

constexpr uint16_t DSP_BASE = 0x220;
constexpr uint16_t DSP_LAST = 0x22F;
constexpr uint16_t DSP_RESET = DSP_BASE + 0x6;
constexpr uint16_t DSP_READ_DATA = DSP_BASE + 0xA;
constexpr uint16_t DSP_WRITE = DSP_BASE + 0xC;
constexpr uint16_t DSP_READ_STATUS = DSP_BASE + 0xE;

constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t READY_BYTE = 0xAA;

constexpr uint8_t CMD_DIRECT_OUTPUT = 0x10;
constexpr uint8_t CMD_DIRECT_INPUT = 0x20;
constexpr uint8_t CMD_SPEAKER_ON = 0xD1;
constexpr uint8_t CMD_SPEAKER_OFF = 0xD3;

enum class ResetState { Idle, InReset, ReadyPending };

struct DspState {
    ResetState reset = ResetState::Idle;
    Ticks readyAt = 0;
    bool dataWaiting = false;
    uint8_t data = 0xFF;
    bool conversionPending = false;
    bool expectingOutputByte = false;
    bool speakerOn = false;
};

DspState dsp;

// 100 us from the end of the reset pulse to the ready byte.
Ticks readyDelay() { return clockRates.ticksPerSecond / 10000; }

void serviceStatus() {
    if (dsp.reset == ResetState::ReadyPending) {
        Ticks now = machine->now();
        // A poll before the ready time waits for it rather than spinning.
        if (now < dsp.readyAt) machine->waitUntil(dsp.readyAt);
        dsp.reset = ResetState::Idle;
        dsp.data = READY_BYTE;
        dsp.dataWaiting = true;
    }
    if (dsp.conversionPending) {
        dsp.conversionPending = false;
        countWork();
        dsp.data = audioSource != nullptr ? audioSource->convert() : 0x80;
        dsp.dataWaiting = true;
    }
}

// One handler per port, so a sample read goes straight to its port's work.
uint8_t readStatusPort(uint16_t) {
    serviceStatus();
    return dsp.dataWaiting ? static_cast<uint8_t>(0x7F | STATUS_BIT) : 0x7F;
}

uint8_t readDataPort(uint16_t) {
    dsp.dataWaiting = false;
    return dsp.data;
}

// Never busy: commands are taken at once.
uint8_t readWriteStatusPort(uint16_t) { return static_cast<uint8_t>(~STATUS_BIT); }

uint8_t readOtherPort(uint16_t) { return 0xFF; }

void writePort(uint16_t port, uint8_t value) {
    if (port == DSP_RESET) {
        if (value & 1) {
            dsp = DspState{};
            dsp.reset = ResetState::InReset;
        } else if (dsp.reset == ResetState::InReset) {
            dsp.reset = ResetState::ReadyPending;
            dsp.readyAt = machine->now() + readyDelay();
        }
        return;
    }
    if (port != DSP_WRITE) return;
    if (dsp.expectingOutputByte) {
        dsp.expectingOutputByte = false; // the sample goes to a speaker we do not have
        return;
    }
    switch (value) {
    case CMD_DIRECT_INPUT: dsp.conversionPending = true; break;
    case CMD_DIRECT_OUTPUT: dsp.expectingOutputByte = true; break;
    case CMD_SPEAKER_ON: dsp.speakerOn = true; break;
    case CMD_SPEAKER_OFF: dsp.speakerOn = false; break;
    default: break;
    }
}

} // namespace

void attachDsp() {
    claimPorts(DSP_BASE, DSP_LAST, readOtherPort, writePort);
    claimPorts(DSP_READ_DATA, DSP_READ_DATA, readDataPort, writePort);
    claimPorts(DSP_WRITE, DSP_WRITE, readWriteStatusPort, writePort);
    claimPorts(DSP_READ_STATUS, DSP_READ_STATUS, readStatusPort, writePort);
}

void resetDsp() { dsp = DspState{}; }
