/*
 * Unit tests for the checksum and the ring that need no sockets. Checksum values are worked out by
 * hand over a byte ramp 0 to 199, and a 16-byte ring is driven across its wrap point.
 */
#include "framed/CheckSum32.h"
#include "framed/FramedClient.h"
#include "framed/PacketRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CheckSum32, Vectors) {
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    // Zero or negative lengths give all ones.
    EXPECT_EQ(FullCheckSum32(bytes.data(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(FullCheckSum32(bytes.data(), -5), 0xFFFFFFFFu);
    EXPECT_EQ(CheckSum32(bytes.data(), 0), 0xFFFFFFFFu);
    // 0..11 = 66; 12..15 left out.
    EXPECT_EQ(FullCheckSum32(bytes.data(), 12), ~66u);
    // Lengths 12 and 16 agree, because bytes 12 to 15 add nothing.
    EXPECT_EQ(FullCheckSum32(bytes.data(), 16), ~66u);
    // Sum 0..127 = 8128, minus 12+13+14+15 = 54.
    EXPECT_EQ(CheckSum32(bytes.data(), 128), ~(8128u - 54u));
    // 200 bytes: 0..63 without 12..15 (2016 - 54) plus 136..199 (10720).
    EXPECT_EQ(CheckSum32(bytes.data(), 200), ~(2016u - 54u + 10720u));
    EXPECT_EQ(FullCheckSum32(bytes.data(), 200), ~(19900u - 54u));
    // Bytes 12..15 never count; middle bytes of a long packet do not either.
    std::vector<uint8_t> changed = bytes;
    changed[13] = 0xFF;
    changed[100] = 0xEE;
    // Byte 13 is skipped, and byte 100 lies in the unsummed middle, 64 to 135, of a 200-byte
    // packet.
    EXPECT_EQ(CheckSum32(changed.data(), 200), CheckSum32(bytes.data(), 200));
    std::vector<uint8_t> ff(300, 0xFF);
    // 60 head bytes (64 minus 4 skipped) plus 64 tail bytes make 124 bytes of 255 each.
    EXPECT_EQ(CheckSum32(ff.data(), 300), ~(124u * 255u));
}

TEST(PacketRing, WrapsWritesAndReadsAcrossTheEnd) {
    PacketRing ring(16);
    ASSERT_TRUE(ring.Append("0123456789abcd", 14));
    char out[16];
    // The read position is now 13 and one byte is unread.
    ASSERT_TRUE(ring.Take(out, 13));
    // Four bytes from position 13: 'd', then three bytes from the start.
    ASSERT_TRUE(ring.Append("\x01\x02\x03xyz", 7));
    uint32_t value = 0;
    ASSERT_TRUE(ring.PeekU32(&value));
    uint32_t expected;
    memcpy(&expected, "d\x01\x02\x03", 4);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(ring.Unread(), 8u);
    ASSERT_TRUE(ring.Take(out, 8));
    EXPECT_EQ(std::string(out, 8), std::string("d\x01\x02\x03xyz\0", 8));
    EXPECT_FALSE(ring.Take(out, 1));
    // A chunk that does not fit is refused whole.
    ASSERT_TRUE(ring.Append("0123456789", 10));
    // Ten unread bytes leave six free, so a ten-byte chunk is refused and nothing is kept.
    EXPECT_FALSE(ring.Append("0123456789", 10));
    EXPECT_EQ(ring.Unread(), 10u);
    ring.Reset();
    EXPECT_EQ(ring.Unread(), 0u);
    EXPECT_TRUE(ring.Append("0123456789abcdef", 16));
    // Sixteen bytes fill the ring exactly, and a full ring refuses even one more byte.
    EXPECT_FALSE(ring.Append("x", 1));
}

}  // namespace
