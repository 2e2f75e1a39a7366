/*
 * Loads and stores 32- and 64-bit packet fields through memcpy, so any byte offset works. Byte
 * order is left as is; callers apply htonl/ntohl themselves.
 */
#ifndef KT_BYTE_ORDER_H
#define KT_BYTE_ORDER_H

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

// Unaligned reads and writes of packet fields.
inline uint32_t KTLoadU32(const char* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline uint64_t KTLoadU64(const char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline void KTStoreU32(char* p, uint32_t v) { memcpy(p, &v, sizeof(v)); }
inline void KTStoreU64(char* p, uint64_t v) { memcpy(p, &v, sizeof(v)); }

#endif
