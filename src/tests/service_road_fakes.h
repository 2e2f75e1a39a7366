#pragma once

// Test doubles of the packet road and the supervision: a pipeline port that records
// what reaches it, sensor packets built with a right or wrong checksum, and a parameter
// set whose rings exist without connections or threads.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deep_learning_process_server.h"

namespace roadtest {

struct ImageCall {
    int32_t Channel;
    uint64_t Timestamp;
    std::vector<uint8_t> Packet;  // head and payload as handed over
    int32_t FrameSize;
};

struct ResultCall {
    uint64_t FrameID;
    int32_t Quality;
    uint64_t Timestamp;
    std::string Text;
};

class RecordingPort : public FrameFormPort {
public:
    bool ProcessImage(int32_t Channel, uint64_t Timestamp, tagImageFrame* Frame, int32_t FrameSize) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Frame);
        Images.push_back({Channel, Timestamp, std::vector<uint8_t>(bytes, bytes + FrameSize), FrameSize});
        return true;
    }
    int32_t GetDecodeFailedTimes(int32_t Channel) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return DecodeFailures[Channel];
    }
    void ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Resets.push_back(Msg + (CleanFrameDiff ? ",true" : ",false"));
    }
    bool ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                  std::string& FrameDetectResult) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Results.push_back({FrameID, FrameQuality, Timestamp, FrameDetectResult});
        return true;
    }

    size_t ImageCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return Images.size();
    }
    size_t ResultCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return Results.size();
    }

    std::vector<ImageCall> Images;
    std::vector<ResultCall> Results;
    std::vector<std::string> Resets;
    int32_t DecodeFailures[2] = {0, 0};

private:
    std::mutex m_Mutex;
};

// Binds a port for one scope.
class ScopedPort {
public:
    explicit ScopedPort(FrameFormPort* port) { SetFrameFormPort(port); }
    ~ScopedPort() { SetFrameFormPort(nullptr); }
};

// A sensor packet of `size` bytes (at least the 32-byte head): disparity type, the
// sequence number, a payload pattern, and its checksum (spoilt when `good` is false).
inline std::vector<uint8_t> MakePacket(uint32_t size, uint32_t sequence, bool good = true) {
    std::vector<uint8_t> p(size, 0);
    tagImageFrame head{};
    head.PacketLength = size;
    head.ImageType = IMAGE_TYPE_DEPTH;
    head.ImageSequence = sequence;
    head.ImageWidth = 320;
    head.ImageHeight = 240;
    memcpy(p.data(), &head, sizeof(head) < size ? sizeof(head) : size);
    for (uint32_t i = IMAGE_FRAME_HEAD_SIZE; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + sequence);
    if (size >= IMAGE_FRAME_HEAD_SIZE) {
        uint32_t sum = CheckSum32(p.data(), static_cast<int32_t>(size));
        if (!good) sum ^= 0x5a5a5a5au;
        memcpy(p.data() + offsetof(tagImageFrame, CheckSum), &sum, sizeof(sum));
    }
    return p;
}

// Only the first four bytes: a length field and nothing else of a head.
inline std::vector<uint8_t> LengthOnly(uint32_t length, size_t total) {
    std::vector<uint8_t> p(total, 0xEE);
    memcpy(p.data(), &length, sizeof(length));
    return p;
}

// A parameter set with both rings allocated and empty; no client is set up.
class RoadSet {
public:
    RoadSet() : Set(std::make_unique<VrdRunParameterSet>()) {
        Set->CommonConfiguration.KduNumber = 1;
        for (ParamBCTMInfo& info : Set->KduBCTMInfo) {
            info.Buffer = new uint8_t[kKduRingSize];
            EmptyKduRing(info);
        }
        Packet.resize(kKduPacketBufferSize);
    }
    ~RoadSet() {
        for (ParamBCTMInfo& info : Set->KduBCTMInfo) {
            delete[] info.Buffer;
            info.Buffer = nullptr;
        }
    }
    // An empty ring whose next byte is stored at `start`.
    void StartAt(int32_t channel, int32_t start) {
        EmptyKduRing(Set->KduBCTMInfo[channel]);
        Set->KduBCTMInfo[channel].WritePos = start;
        Set->KduBCTMInfo[channel].ReadPos = start;
    }
    void Append(int32_t channel, const std::vector<uint8_t>& bytes) {
        BCTMClientRcv(channel, reinterpret_cast<const char*>(bytes.data()), static_cast<ssize_t>(bytes.size()),
                      Set.get());
    }
    CutPass Pass(int32_t channel) { return BCTMClientRcvPass(channel, Set.get(), Packet.data()); }
    int32_t Used(int32_t channel) const { return kKduRingSize - Set->KduBCTMInfo[channel].RestSize; }

    std::unique_ptr<VrdRunParameterSet> Set;
    std::vector<uint8_t> Packet;
};

}  // namespace roadtest
