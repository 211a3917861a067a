// The place in the program's work: how many conversions, key looks (kbhit,
// getch), retrace waits and interrupt enables the program has begun. The
// count depends only on what the program did, never on how long anything
// took, so a replay that feeds the program the same values meets the same
// places; a session records where its keys and frames came by it.
#pragma once
#include <cstdint>

extern uint64_t workPlace;
// Called each time the count moves (null: nobody listens).
extern void (*workPlaceReached)();

// One more piece of the program's work begins.
inline void countWork() {
    ++workPlace;
    if (workPlaceReached != nullptr) workPlaceReached();
}
