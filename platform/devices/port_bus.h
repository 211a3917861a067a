// The port bus behind inportb/outportb: devices claim ranges of ports at start-up.
//
// A fixed table of plain function pointers, as on an ISA bus that decodes the
// low 10 bits of an address: ports 0x000..0x3FF can be claimed. A read of a
// port nobody claimed gives 0xFF (the floating bus), a write to it is dropped.
#pragma once
#include <cstdint>

using PortReadHandler = uint8_t (*)(uint16_t port);
using PortWriteHandler = void (*)(uint16_t port, uint8_t value);

constexpr uint16_t PORT_BUS_SIZE = 0x400;
constexpr uint8_t FLOATING_BUS = 0xFF;

// Either handler may be null (that direction stays unclaimed).
void claimPorts(uint16_t first, uint16_t last, PortReadHandler read, PortWriteHandler write);
void releasePorts(uint16_t first, uint16_t last);
void releaseAllPorts();
