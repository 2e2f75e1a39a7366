// Bytes of a hostile slave board through the frame-result receiver into the master's
// receive callback of the service, and a port that reads every byte of each text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KTFrameResultHandler.h"
#include "KTTransportModule.h"
#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"
#include "deep_learning_process_server.h"
#include "framed/FramedClient.h"

namespace {

class ReadingPort : public FrameFormPort {
public:
    bool ProcessImage(int32_t, uint64_t, tagImageFrame*, int32_t) override { return true; }
    int32_t GetDecodeFailedTimes(int32_t) override { return 0; }
    void ResetFrameAlign(const std::string&, bool) override {}
    bool ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t, std::string& Text) override {
        unsigned sum = static_cast<unsigned>(FrameID) + static_cast<unsigned>(FrameQuality);
        for (char c : Text) sum += static_cast<unsigned char>(c);
        g_Sink = sum;
        return true;
    }
    volatile unsigned g_Sink = 0;
};

struct Receiver {
    Receiver() { SetFrameFormPort(&port); }
    ReadingPort port;
    KTFrameResultHandler handler{nullptr, PalkKTTMClientRcvCallback, nullptr};
    FramedClient client{&handler};
    std::unique_ptr<char[]> work{new char[4u * 1024u * 1024u + 8u]};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver* receiver = new Receiver();
    receiver->client.DisconnectServer();
    const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
    for (size_t off = 0; off < size; off += chunk) {
        const size_t n = size - off < chunk ? size - off : chunk;
        receiver->client.AppendChunk(reinterpret_cast<const char*>(data) + off, n);
        while (receiver->client.ProcessOnePass(receiver->work.get())) {
        }
    }
    if (size > 0) {
        std::unique_ptr<char[]> packet(new char[size]);
        memcpy(packet.get(), data, size);
        receiver->handler.ProcessPacket(packet.get(), static_cast<uint32_t>(size));
    }
    // The queued log lines are written (and dropped) now, so that no input looks like a leak.
    TovraneSpace::FileThread::Instance().CloseAll();
    return 0;
}
