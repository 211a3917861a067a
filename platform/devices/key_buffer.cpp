// The console keyboard: a fixed ring of key bytes that the machine fills.
#include "platform/devices/key_buffer.h"
#include "platform/dos/conio.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"
#include "platform/machine/work_place.h"

namespace {
// Power-of-two ring; head and tail count forever, their difference is the fill.
static_assert((KEY_BUFFER_SIZE & (KEY_BUFFER_SIZE - 1)) == 0, "ring size must be a power of two");
uint8_t ring[KEY_BUFFER_SIZE];
size_t head = 0;
size_t tail = 0;

bool put(uint8_t byte) {
    // The counts are unmasked, so a difference of 4096 means full and 0 means empty, and every
    // slot is usable.
    if (head - tail == KEY_BUFFER_SIZE) return false;
    ring[head++ & (KEY_BUFFER_SIZE - 1)] = byte;
    return true;
}
} // namespace

void (*keyByteTaken)(uint8_t byte, bool stop) = nullptr;

bool pushKeyByte(uint8_t byte) {
    if (!put(byte)) return false;
    if (keyByteTaken != nullptr) keyByteTaken(byte, false);
    return true;
}

bool pushKey(const uint8_t* bytes, size_t count) {
    // Room for the whole key is checked first, so an extended key's 0 never enters without its
    // scan code.
    if (keyBufferRoom() < count) return false;
    for (size_t i = 0; i < count; ++i) pushKeyByte(bytes[i]);
    return true;
}

size_t keyBytesWaiting() { return head - tail; }

size_t keyBufferRoom() { return KEY_BUFFER_SIZE - (head - tail); }

// Popping at head == tail would move tail past head, and the unsigned fill would wrap to a huge
// number.
uint8_t popKeyByte() { return ring[tail++ & (KEY_BUFFER_SIZE - 1)]; }

void clearKeyBuffer() { head = tail = 0; }

void replaceKeysWith(uint8_t byte) {
    // Catching tail up to head empties the ring, so the put below cannot fail.
    tail = head;
    put(byte);
    if (keyByteTaken != nullptr) keyByteTaken(byte, true);
}

int16_t kbhit() {
    ++runStats.steps;
    countWork();
    // Polled before the comparison, so keys the poll pushes are counted.
    machine->pollKeys();
    return head != tail ? 1 : 0;
}

int16_t getch() {
    ++runStats.keysRead;
    countWork();
    if (head == tail) machine->waitForKey();
    return popKeyByte();
}
