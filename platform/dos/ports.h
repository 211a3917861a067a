// I/O ports of the PC: the program reads and writes its devices one byte at a time.
#pragma once
#include <cstdint>

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
