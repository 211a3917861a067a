// The emulated sound-card DSP on ports 0x220..0x22F.
#pragma once

// Claims the DSP's ports. Its analogue input is audioSource.
void attachDsp();
// Back to power-on (for tests).
void resetDsp();
