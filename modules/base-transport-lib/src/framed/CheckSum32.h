#ifndef FRAMED_CHECKSUM32_H
#define FRAMED_CHECKSUM32_H

#include <cstdint>

// Packet checksum of the framed links: the complement of the byte sum, bytes 12 to 15
// (where the checksum itself lives) left out. FullCheckSum32 sums every byte;
// CheckSum32 sums only the first and the last 64 bytes of a packet longer than 128 bytes.
uint32_t FullCheckSum32(const uint8_t* Data, int32_t Length);
uint32_t CheckSum32(const uint8_t* Data, int32_t Length);

#endif
