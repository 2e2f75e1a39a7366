// Feeds arbitrary bytes to the frame-result receiver: the ring and packet cutter in
// chunks, and the packet check on buffers of exactly the packet's size, so that any read
// past a packet is caught.
#include "KTFrameResultHandler.h"
#include "KTTransportModule.h"
#include "framed/FramedClient.h"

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

struct Receiver {
    KTFrameResultHandler handler{nullptr, OnReceive, nullptr};
    FramedClient client{&handler};
    std::unique_ptr<char[]> work{new char[4u * 1024u * 1024u + 8u]};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines go to a folder that is never created, so they are dropped.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver* receiver = new Receiver();
    receiver->client.DisconnectServer();  // empty ring for every input

    // Through the ring, in chunks whose sizes come from the first byte.
    size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
    for (size_t off = 0; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        receiver->client.AppendChunk(reinterpret_cast<const char*>(data) + off, n);
        while (receiver->client.ProcessOnePass(receiver->work.get())) {
        }
    }

    // The packet check alone, on a buffer exactly as long as the input.
    if (size > 0) {
        std::unique_ptr<char[]> packet(new char[size]);
        memcpy(packet.get(), data, size);
        receiver->handler.ProcessPacket(packet.get(), static_cast<uint32_t>(size));
    }
    return 0;
}
