// Acknowledgement values fed to every reply reader of the command records, each in a
// heap copy of exactly its size and with outputs of tight sizes, as the requesters
// call them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transaction_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    char* ack = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size) std::memcpy(ack, data, size);
    const int n = static_cast<int>(size);
    int code = 0;
    WenkReadCode(ack, n, WENK_REPLY_HEAD_SIZE, &code);
    uint32_t values[3];
    for (int count = 1; count <= 3; ++count) {
        WenkReadValues(ack, n, count, true, values);
        WenkReadValues(ack, n, count, false, values);
    }
    unsigned char* tight = static_cast<unsigned char*>(std::malloc(4));
    unsigned char* record = static_cast<unsigned char*>(std::malloc(WENK_COMMAND_DATA_MAX));
    unsigned copied = 0;
    WenkReadBytes(ack, n, tight, 4, true, &copied);
    if (copied > 4) __builtin_trap();
    WenkReadBytes(ack, n, record, WENK_COMMAND_DATA_MAX, false, &copied);
    if (copied > WENK_COMMAND_DATA_MAX) __builtin_trap();
    int16_t stations[8];
    WenkReadStations(ack, n, stations);
    std::free(tight);
    std::free(record);
    std::free(ack);
    return 0;
}
