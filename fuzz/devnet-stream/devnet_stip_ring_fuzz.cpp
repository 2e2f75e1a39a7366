// The image client's receive ring: chunks are appended and records cut as the proxy
// and delivery threads do, against a model of the bytes the ring accepted. Every record
// handed out must be exactly the oldest bytes the model holds (so it lies within what
// was written), lie inside the ring or the spare buffer, and stay untouched when a chunk
// is appended while it is out; the ring must hold what the model holds. The image
// server's ring takes every chunk too, as an image whose stated size may differ from
// the chunk's (such a write must be refused); its started client must receive exactly
// the accepted images.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "common_log.h"
#include "devnet_stream_fuzz.h"
#include "socket_fd.h"
#include "stip_proxy.h"
#include "stip_session.h"

namespace {

constexpr long kRingSize = STIP_RECV_RING_SIZE;
constexpr long kTimeSize = STIP_RECORD_TIME_SIZE;

// Descriptors that are never open (the send seam keeps what goes to the client).
constexpr int kServerFd = 30000021;
constexpr int kClientFd = 30000022;

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    STIPInit(1, 0.0);
    AddServerSocket(STIPServerGetSocketFDInfo(2), kServerFd, 1);
    STIPServerAddClient(kServerFd, kClientFd, 2);
    StreamWriteCheck::Setup(StreamWriteCheck::Images(), kServerFd, kClientFd);
    return STIPRecvRingsInit() == 0;
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Run {
    std::deque<char> model;
    std::vector<char> spare = std::vector<char>(STIP_RECV_RING_SIZE + STIP_RECORD_TIME_SIZE);
    const char* chunk = nullptr;
    int size = 0;
    bool append_while_out = false;  // the chunk is appended once more while a record is out
    uint32_t taken = 0;
};

void Append(Run* run, long room) {
    if (run->size <= room) {
        run->model.insert(run->model.end(), run->chunk, run->chunk + run->size);
    }
    STIPProcessRecvBuffer(0, 0, 0, run->chunk, run->size, 1);
    Check(STIPRecvRingHeld(0) == static_cast<int>(run->model.size()));
}

void Take(const char* data, uint32_t length, void* arg) {
    Run* run = static_cast<Run*>(arg);
    const STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    const bool in_ring = data != run->spare.data();
    if (in_ring) {
        Check(data >= ring->Buffer - kTimeSize && data + kTimeSize + length <= ring->Buffer + kRingSize);
    }
    Check(length >= 1 && length <= run->model.size());
    Check(std::equal(run->model.begin(), run->model.begin() + length, data + kTimeSize));
    // A copied record has left the ring already; one out in the ring stays held, and
    // keeps the writer off the 8 bytes before it, until the taker returns.
    run->taken = in_ring ? length : 0;
    if (!in_ring) {
        run->model.erase(run->model.begin(), run->model.begin() + length);
    }
    if (run->append_while_out && run->size > 0) {
        run->append_while_out = false;
        const std::vector<char> record(data + kTimeSize, data + kTimeSize + length);
        Append(run, kRingSize - static_cast<long>(run->model.size()) - (in_ring ? kTimeSize : 0));
        Check(std::equal(record.begin(), record.end(), data + kTimeSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    if (!ready || size < 2) return 0;
    static Run run;
    // The first two bytes place the ring's positions near its end, so that small
    // inputs wrap; their top bit appends every chunk a second time while a record is out.
    STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    const int start = STIP_RECV_RING_SIZE - ((data[0] << 8) | data[1]) % 4096;
    const bool twice = (data[0] & 0x80) != 0;
    ring->ReadPos = start;
    ring->WritePos = start;
    ring->RestSize = STIP_RECV_RING_SIZE;
    run.model.clear();
    ForEachChunk(data + 2, size - 2, [&](const char* chunk, int n) {
        run.chunk = chunk;
        run.size = n;
        run.append_while_out = twice;
        Append(&run, kRingSize - static_cast<long>(run.model.size()));
        while (STIPRecvRingDeliver(0, run.spare.data(), Take, &run)) {
            run.model.erase(run.model.begin(), run.model.begin() + run.taken);
        }
        if (STIPRecvRingHeld(0) == 0) {
            run.model.clear();  // a length that cannot be cut emptied the ring
        }
        Check(STIPRecvRingHeld(0) == static_cast<int>(run.model.size()));
        StreamWriteCheck::WriteAndSend(chunk, n);
    });
    return 0;
}
