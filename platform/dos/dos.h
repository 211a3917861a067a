// The DOS run-time services the program uses: timed waits and the interrupt flag.
#pragma once
#include <cstdint>

// Waits the given number of milliseconds (on the machine's clock: real time
// live, the virtual clock headless). Never spins.
void delay(uint16_t milliseconds);

// Interrupts off / on. While they are off the machine takes no frame, so no
// frame ever shows half of a palette burst.
void disable();
void enable();
