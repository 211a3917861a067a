// Sound Blaster DSP access through its I/O ports: no interrupt, no DMA, no state.
#include "sound/dsp.h"

#include "platform/dos/dos.h"
#include "platform/dos/ports.h"

namespace {

// Until bit 7 of the write status is clear: the DSP can take a byte.
void writeWait() {
    while ((inportb(DSP_WRITE_PORT) & DSP_STATUS_BIT) != 0) {}
}

// Until bit 7 of the read status is set: a byte is waiting.
void readWait() {
    while ((inportb(DSP_READ_STATUS_PORT) & DSP_STATUS_BIT) == 0) {}
}

void writeCommand(uint8_t value) {
    writeWait();
    outportb(DSP_WRITE_PORT, value);
}

// The bounded poll for the ready byte after one reset pulse.
bool readyByteWaiting() {
    for (uint32_t reads = 0; reads < DSP_RESET_POLL_READS; ++reads) {
        if ((inportb(DSP_READ_STATUS_PORT) & DSP_STATUS_BIT) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int16_t dspReset() {
    for (int attempt = 0; attempt < DSP_RESET_ATTEMPTS; ++attempt) {
        outportb(DSP_RESET_PORT, 1);
        delay(DSP_RESET_PULSE_MS);
        outportb(DSP_RESET_PORT, 0);
        delay(DSP_RESET_PULSE_MS);
        if (readyByteWaiting()) {
            // Only this one byte is read: a wrong byte is not retried.
            return inportb(DSP_READ_DATA_PORT) == DSP_READY_BYTE ? 0 : 1;
        }
    }
    return 1;
}

uint16_t dspReadSample() {
    writeCommand(DSP_DIRECT_INPUT);
    readWait();
    // Zero-extended: the sample indexes 256-entry tables.
    return inportb(DSP_READ_DATA_PORT);
}

void dspWriteSample(uint8_t sample) {
    writeCommand(DSP_DIRECT_OUTPUT);
    writeCommand(sample);
}

void dspSpeakerOn() { writeCommand(DSP_SPEAKER_ON); }

void dspSpeakerOff() { writeCommand(DSP_SPEAKER_OFF); }

uint32_t spinDelayPasses(uint16_t count) {
    // volatile keeps the empty loop from being optimised away.
    volatile uint16_t copy = count;
    uint32_t passes = 0;
    do {
        copy = static_cast<uint16_t>(copy - 1u);
        ++passes;
    } while (copy != 0);
    return passes;
}

void spinDelay(uint16_t count) { static_cast<void>(spinDelayPasses(count)); }
