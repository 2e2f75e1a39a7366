// Feeds arbitrary bytes to the frame-result receiver: the ring and packet cutter in
// chunks, and the packet check on buffers of exactly the packet's size, so that any read
// past a packet is caught.
#include "kt_receiver_feed.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"

namespace {

volatile unsigned g_sink;

void OnReceive(int status, unsigned CmdType, unsigned ChannelType, unsigned Seqence, unsigned long Timestamp,
               unsigned Errno, const char* Version, unsigned BodyLength, const char* Body, void*) {
    unsigned sum = static_cast<unsigned>(status) + CmdType + ChannelType + Seqence +
                   static_cast<unsigned>(Timestamp) + Errno;
    if (status == 0) {
        // Touch every byte the callback may read: the version and the whole body.
        for (int i = 0; i < 32; ++i) sum += static_cast<unsigned char>(Version[i]);
        for (unsigned i = 0; i < BodyLength; ++i) sum += static_cast<unsigned char>(Body[i]);
        sum += static_cast<unsigned>(strlen(Body + 24));
    }
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines go to a folder that is never created, so they are dropped.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FrameResultFeeder* feeder = new FrameResultFeeder(OnReceive);
    feeder->Feed(data, size);
    return 0;
}
