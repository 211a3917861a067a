// The port bus: a fixed table of read and write handlers, filled at start-up.
#include "platform/devices/port_bus.h"
#include "platform/dos/ports.h"

namespace {
PortReadHandler readHandlers[PORT_BUS_SIZE] = {};
PortWriteHandler writeHandlers[PORT_BUS_SIZE] = {};
} // namespace

// A later claim replaces an earlier one, so attachDsp must claim its whole range before the single
// ports inside it.
void claimPorts(uint16_t first, uint16_t last, PortReadHandler read, PortWriteHandler write) {
    // The range is cut at the table's end: 0x3F0..0x500 claims only 0x3F0..0x3FF.
    for (uint32_t port = first; port <= last && port < PORT_BUS_SIZE; ++port) {
        readHandlers[port] = read;
        writeHandlers[port] = write;
    }
}

void releasePorts(uint16_t first, uint16_t last) { claimPorts(first, last, nullptr, nullptr); }

void releaseAllPorts() { releasePorts(0, PORT_BUS_SIZE - 1); }

uint8_t inportb(uint16_t port) {
    // The bound is tested first, as a port of 0x400 or more would index past the table.
    if (port >= PORT_BUS_SIZE || readHandlers[port] == nullptr) return FLOATING_BUS;
    return readHandlers[port](port);
}

void outportb(uint16_t port, uint8_t value) {
    if (port >= PORT_BUS_SIZE || writeHandlers[port] == nullptr) return;
    writeHandlers[port](port, value);
}
