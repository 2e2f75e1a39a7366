// Walks a packet as the protocols do: the head, then item after item at the offset
// each decoder reports, every decoder reading from a buffer of exactly the received
// size into outputs of a tight and of a generous size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis_packet.h"

namespace {

void DecodeItems(char* data, int size, int offset) {
    char* tight = static_cast<char*>(std::malloc(16));
    char* wide = static_cast<char*>(std::malloc(4096));
    while (offset < size) {
        const int type = static_cast<unsigned char>(data[offset]);
        if (type >= FRAME_TYPE_END || AnalysisPacketHandler[type] == nullptr) {
            break;
        }
        AnalysisPacketInfo decode = AnalysisPacketHandler[type];
        int tlv = 0;
        char* at = data + offset;
        const int left = size - offset;
        decode(at, left, nullptr, 0, &tlv);
        decode(at, left, tight, 16, &tlv);
        tlv = 0;
        if (decode(at, left, wide, 4096, &tlv) != WENKM_OK || tlv <= 0 || tlv > left) {
            break;
        }
        offset += tlv;
    }
    std::free(tight);
    std::free(wide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
    if (length > (1u << 20)) {
        return 0;
    }
    const int size = static_cast<int>(length);
    char* data = static_cast<char*>(std::malloc(length == 0 ? 1 : length));
    if (length) std::memcpy(data, bytes, length);
    int head = 0;
    if (CheckPacketDefaultHead(data, size, nullptr, 0, &head) == WENKM_OK) {
        DecodeItems(data, size, head);
    } else {
        DecodeItems(data, size, 0);
    }
    std::free(data);
    return 0;
}
