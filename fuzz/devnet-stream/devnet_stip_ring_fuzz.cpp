// The image client's receive ring: chunks are appended and records cut as the proxy
// and delivery threads do, against a model of the bytes the ring accepted. Every cut
// record must be exactly the oldest bytes the model holds (so it lies within what was
// written), and the ring must hold what the model holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "common_log.h"
#include "devnet_stream_fuzz.h"
#include "stip_proxy.h"

namespace {

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    return STIPRecvRingsInit() == 0;
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    static std::vector<char> out(STIP_RECV_RING_SIZE + STIP_RECORD_TIME_SIZE);
    if (!ready || size < 2) return 0;
    // The first two bytes place the ring's positions near its end, so that small
    // inputs wrap.
    STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    const int start = STIP_RECV_RING_SIZE - ((data[0] << 8) | data[1]) % 4096;
    ring->ReadPos = start;
    ring->WritePos = start;
    ring->RestSize = STIP_RECV_RING_SIZE;
    std::deque<char> model;
    ForEachChunk(data + 2, size - 2, [&](const char* chunk, int n) {
        if (model.size() + static_cast<size_t>(n) <= STIP_RECV_RING_SIZE) {
            model.insert(model.end(), chunk, chunk + n);
        }
        STIPProcessRecvBuffer(0, 0, 0, chunk, n, 1);
        Check(STIPRecvRingHeld(0) == static_cast<int>(model.size()));
        uint32_t length = 0;
        for (;;) {
            if (STIPRecvRingCut(0, out.data(), &length)) {
                Check(length >= 1 && length <= model.size());
                Check(std::equal(model.begin(), model.begin() + length, out.begin() + STIP_RECORD_TIME_SIZE));
                model.erase(model.begin(), model.begin() + length);
                continue;
            }
            if (STIPRecvRingHeld(0) == 0) {
                model.clear();  // a length that cannot be cut emptied the ring
            }
            break;
        }
        Check(STIPRecvRingHeld(0) == static_cast<int>(model.size()));
    });
    return 0;
}
