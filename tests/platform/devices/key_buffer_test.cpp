// The key buffer: a key of two bytes goes in whole or not at all, bytes come
// out in the order they went in, also across the ring's end.
#include "platform/devices/key_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void fillLeaving(size_t room) {
    clearKeyBuffer();
    for (size_t i = 0; i < KEY_BUFFER_SIZE - room; ++i) ASSERT_TRUE(pushKeyByte(static_cast<uint8_t>(i)));
    ASSERT_EQ(keyBufferRoom(), room);
}

struct RoomCase {
    size_t room;      // free bytes before the key
    size_t keyLength; // 1: a character; 2: 0 and a scan code
    bool accepted;
};

class KeyBufferRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(KeyBufferRoomTest, AKeyGoesInWholeOrNotAtAll) {
    const RoomCase c = GetParam();
    fillLeaving(c.room);
    const uint8_t key[2] = {c.keyLength == 2 ? uint8_t{0x00} : uint8_t{'a'}, 0x48};
    EXPECT_EQ(pushKey(key, c.keyLength), c.accepted);
    const size_t added = c.accepted ? c.keyLength : 0;
    EXPECT_EQ(keyBytesWaiting(), KEY_BUFFER_SIZE - c.room + added);
    // What was there before comes out first and unchanged, then the key if taken.
    for (size_t i = 0; i < KEY_BUFFER_SIZE - c.room; ++i) ASSERT_EQ(popKeyByte(), static_cast<uint8_t>(i)) << i;
    for (size_t i = 0; i < added; ++i) EXPECT_EQ(popKeyByte(), key[i]);
    EXPECT_EQ(keyBytesWaiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rooms, KeyBufferRoomTest,
                         ::testing::Values(RoomCase{0, 1, false}, RoomCase{0, 2, false}, RoomCase{1, 1, true},
                                           RoomCase{1, 2, false}, RoomCase{2, 2, true}, RoomCase{3, 2, true}));

TEST(KeyBuffer, AFullBufferDropsTheByteAndKeepsTheRest) {
    fillLeaving(0);
    EXPECT_FALSE(pushKeyByte(0xEE));
    EXPECT_EQ(keyBytesWaiting(), KEY_BUFFER_SIZE);
    EXPECT_EQ(popKeyByte(), 0);
    clearKeyBuffer();
}

TEST(KeyBuffer, BytesKeepTheirOrderAcrossTheRingsEnd) {
    clearKeyBuffer();
    std::vector<uint8_t> in, out;
    // Three buffers' worth in and out, never more than 3 bytes waiting.
    for (size_t i = 0; i < 3 * KEY_BUFFER_SIZE; ++i) {
        const uint8_t key[2] = {0x00, static_cast<uint8_t>(i * 7)};
        ASSERT_TRUE(pushKey(key, 2));
        in.insert(in.end(), key, key + 2);
        while (keyBytesWaiting() > 1) out.push_back(popKeyByte());
    }
    while (keyBytesWaiting() > 0) out.push_back(popKeyByte());
    EXPECT_EQ(out, in);
}

} // namespace
