// Counters of what the machine saw during a run, for --stats.
#pragma once
#include <cstdint>

struct RunStats {
    uint64_t steps;          // kbhit calls: one per drawing step
    uint64_t cycles;         // cleardevice calls: one per cycle of the main loop
    uint64_t keysRead;       // getch calls
    uint64_t samplesRead;    // conversions by the DSP
    uint64_t samplesSkipped; // input samples passed over after a wait
    uint64_t framesShown;    // frames taken (presented live, counted headless)
    uint64_t paletteUploads; // DAC index writes to register 0 plus BIOS block sets
};

extern RunStats runStats;
