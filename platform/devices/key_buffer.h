// The keyboard buffer: a fixed ring of DOS key bytes, filled by the machine.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t KEY_BUFFER_SIZE = 4096;

// False (the byte is dropped) when the buffer is full.
bool pushKeyByte(uint8_t byte);
// Pushes both bytes of a key, or neither when there is no room.
bool pushKey(const uint8_t* bytes, size_t count);
size_t keyBytesWaiting();
size_t keyBufferRoom();
// The oldest byte; the buffer must not be empty.
uint8_t popKeyByte();
void clearKeyBuffer();
// A stop request: whatever is waiting is dropped and `byte` (Esc) is the one
// key left, so it is read next and never lost to a full buffer.
void replaceKeysWith(uint8_t byte);

// For sessions: told of every key byte that goes into the buffer (`stop`:
// put there by replaceKeysWith, the buffer emptied first). Null: nobody.
extern void (*keyByteTaken)(uint8_t byte, bool stop);
