// Timed waits and the interrupt flag, on the machine's clock.
#include "platform/dos/dos.h"

#include "platform/machine/machine.h"
#include "platform/machine/work_place.h"

namespace {
bool interruptFlag = true;
} // namespace

void delay(uint16_t milliseconds) { machine->waitUntil(machine->now() + milliseconds * clockRates.ticksPerMs); }

void disable() {
    // Set before the machine is told, so interruptsEnabled() already gives the new state inside
    // interruptsChanged.
    interruptFlag = false;
    machine->interruptsChanged(false);
}

void enable() {
    interruptFlag = true;
    countWork();
    machine->interruptsChanged(true);
}

bool interruptsEnabled() { return interruptFlag; }

// Sets the flag alone: unlike enable(), it neither counts work nor notifies the machine.
void resetInterruptFlag() { interruptFlag = true; }
