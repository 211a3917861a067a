// The console keyboard: DOS key bytes, an extended key as 0 then its scan code.
#pragma once
#include <cstdint>

// Not 0 while at least one key byte is waiting. Never waits, never consumes.
int16_t kbhit();

// Waits for a key byte, takes it out of the buffer and returns it (0..255). No echo.
int16_t getch();
