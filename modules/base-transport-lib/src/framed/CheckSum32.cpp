/*
 * Computes the framed links' packet checksum. Both entry points share SumRange, which skips bytes
 * 12 to 15 by their absolute index.
 */
#include "CheckSum32.h"

namespace {

uint32_t SumRange(const uint8_t* Data, int32_t Begin, int32_t End) {
    uint32_t sum = 0;
    for (int32_t i = Begin; i < End; ++i) {
        if (i >= 12 && i <= 15) {
            continue;
        }
        sum += Data[i];
    }
    return sum;
}

}  // namespace

uint32_t FullCheckSum32(const uint8_t* Data, int32_t Length) {
    if (Length <= 0 || Data == nullptr) {
        return 0xFFFFFFFFu;
    }
    return ~SumRange(Data, 0, Length);
}

uint32_t CheckSum32(const uint8_t* Data, int32_t Length) {
    if (Length <= 128) {
        return FullCheckSum32(Data, Length);
    }
    uint32_t sum = SumRange(Data, 0, 64);
    // The tail loop skips nothing, because with Length above 128 it starts past byte 64, well
    // beyond bytes 12 to 15.
    for (int32_t i = Length - 64; i < Length; ++i) {
        sum += Data[i];
    }
    return ~sum;
}
