// Bytes of a hostile sensor through the packet road: the receive callback's ring, the
// cutter pass by pass and the packet check, into a port that refuses anything but a
// whole packet of 32 to 4,194,304 bytes whose length field is its size.
//
// Input: two bytes choose where the empty ring starts (near the storage's end, so that
// small inputs wrap), one byte the chunk sizes and whether each well-formed packet gets
// its right checksum; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"
#include "deep_learning_process_server.h"

namespace {

class CheckingPort : public FrameFormPort {
public:
    bool ProcessImage(int32_t, uint64_t, tagImageFrame* Frame, int32_t FrameSize) override {
        if (Frame == nullptr || FrameSize < static_cast<int32_t>(IMAGE_FRAME_HEAD_SIZE) || FrameSize > kKduRingSize ||
            Frame->PacketLength != static_cast<uint32_t>(FrameSize)) {
            std::abort();
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Frame);
        unsigned sum = 0;
        for (int32_t i = 0; i < FrameSize; ++i) sum += bytes[i];
        g_Sink = sum;
        ++Delivered;
        return true;
    }
    int32_t GetDecodeFailedTimes(int32_t) override { return 0; }
    void ResetFrameAlign(const std::string&, bool) override {}
    bool ProcessFrameDetectResult(uint64_t, int32_t, uint64_t, std::string&) override { return false; }

    size_t Delivered = 0;
    volatile unsigned g_Sink = 0;
};

struct Road {
    Road() : set(new VrdRunParameterSet()), packet(new uint8_t[kKduPacketBufferSize]) {
        set->KduBCTMInfo[0].Buffer = new uint8_t[kKduRingSize];
        SetFrameFormPort(&port);
    }
    std::unique_ptr<VrdRunParameterSet> set;
    std::unique_ptr<uint8_t[]> packet;
    CheckingPort port;
};

// Gives every packet that can be walked from the stream's start its right checksum.
void SealPackets(uint8_t* stream, size_t size) {
    size_t pos = 0;
    while (size - pos >= IMAGE_FRAME_HEAD_SIZE) {
        uint32_t length = 0;
        memcpy(&length, stream + pos, sizeof(length));
        if (length < IMAGE_FRAME_HEAD_SIZE || length > size - pos) return;
        const uint32_t sum = CheckSum32(stream + pos, static_cast<int32_t>(length));
        memcpy(stream + pos + offsetof(tagImageFrame, CheckSum), &sum, sizeof(sum));
        pos += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines go to a folder that is never created, so they are dropped.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    static Road* road = new Road();
    VrdRunParameterSet* set = road->set.get();
    ParamBCTMInfo& ring = set->KduBCTMInfo[0];
    EmptyKduRing(ring);
    set->KduChecksumErrorFlag[0] = false;
    uint16_t back = 0;
    memcpy(&back, data, sizeof(back));
    const int32_t start = kKduRingSize - 1 - static_cast<int32_t>(back % 4096);
    ring.WritePos = start;
    ring.ReadPos = start;
    const uint8_t control = data[2];
    std::unique_ptr<uint8_t[]> stream(new uint8_t[size - 3 + 1]);
    const size_t streamSize = size - 3;
    if (streamSize != 0) memcpy(stream.get(), data + 3, streamSize);
    if (control & 0x80) SealPackets(stream.get(), streamSize);

    const size_t chunk = 1 + (control & 0x7F);
    bool refused = false;
    for (size_t off = 0; off < streamSize; off += chunk) {
        const size_t n = streamSize - off < chunk ? streamSize - off : chunk;
        BCTMClientRcv(0, reinterpret_cast<const char*>(stream.get() + off), static_cast<ssize_t>(n), set);
        while (true) {
            const size_t before = road->port.Delivered;
            const CutPass pass = BCTMClientRcvPass(0, set, road->packet.get());
            if (refused && (pass != CutPass::Stopped || road->port.Delivered != before)) std::abort();
            if (pass == CutPass::Refused) {
                if (!set->KduChecksumErrorFlag[0]) std::abort();
                refused = true;
            }
            if (pass != CutPass::Cut) break;
        }
    }
    // The queued log lines are written (and dropped) now, so that no input looks like a leak.
    TovraneSpace::FileThread::Instance().CloseAll();
    return 0;
}
