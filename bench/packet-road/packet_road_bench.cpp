// The sensor packet road against references measured in the same run:
//   - appending and cutting a 76,832-byte packet (a 320 x 240 disparity frame and its
//     head) through a ring, against two memcpy of the same bytes through buffers of the
//     same sizes (what the road must do at least: into the ring, out of it);
//   - checking a cut packet (KduRcvProcess) of 1 MiB against one of 1 KiB: the checksum
//     reads 128 bytes whatever the size, so the two should cost about the same.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "deep_learning_process_server.h"

namespace {

class NoOpPort : public FrameFormPort {
public:
    bool ProcessImage(int32_t, uint64_t, tagImageFrame*, int32_t) override { return true; }
    int32_t GetDecodeFailedTimes(int32_t) override { return 0; }
    void ResetFrameAlign(const std::string&, bool) override {}
    bool ProcessFrameDetectResult(uint64_t, int32_t, uint64_t, std::string&) override { return false; }
};

std::vector<uint8_t> Packet(uint32_t size) {
    std::vector<uint8_t> p(size);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13);
    tagImageFrame head{};
    head.PacketLength = size;
    head.ImageType = IMAGE_TYPE_DEPTH;
    memcpy(p.data(), &head, sizeof(head));
    const uint32_t sum = CheckSum32(p.data(), static_cast<int32_t>(size));
    memcpy(p.data() + offsetof(tagImageFrame, CheckSum), &sum, sizeof(sum));
    return p;
}

struct Road {
    Road() : set(new VrdRunParameterSet()), packet(new uint8_t[kKduPacketBufferSize]) {
        // Lines go to a folder that is never created.
        TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-bench-root/log"));
        set->KduBCTMInfo[0].Buffer = new uint8_t[kKduRingSize];
        EmptyKduRing(set->KduBCTMInfo[0]);
        SetFrameFormPort(&port);
    }
    ~Road() {
        SetFrameFormPort(nullptr);
        delete[] set->KduBCTMInfo[0].Buffer;
        set->KduBCTMInfo[0].Buffer = nullptr;
    }
    NoOpPort port;
    std::unique_ptr<VrdRunParameterSet> set;
    std::unique_ptr<uint8_t[]> packet;
};

constexpr uint32_t kDisparityPacket = 76832;

void BM_TwoMemcpyReference(benchmark::State& state) {
    const std::vector<uint8_t> source = Packet(kDisparityPacket);
    std::unique_ptr<uint8_t[]> ring(new uint8_t[kKduRingSize]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kKduPacketBufferSize]);
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + kDisparityPacket > static_cast<size_t>(kKduRingSize)) pos = 0;
        memcpy(ring.get() + pos, source.data(), kDisparityPacket);
        memcpy(out.get() + 8, ring.get() + pos, kDisparityPacket);
        benchmark::DoNotOptimize(out.get());
        pos += kDisparityPacket;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDisparityPacket);
}
BENCHMARK(BM_TwoMemcpyReference);

void BM_AppendAndCut(benchmark::State& state) {
    Road road;
    const std::vector<uint8_t> source = Packet(kDisparityPacket);
    for (auto _ : state) {
        BCTMClientRcv(0, reinterpret_cast<const char*>(source.data()), kDisparityPacket, road.set.get());
        if (BCTMClientRcvPass(0, road.set.get(), road.packet.get()) != CutPass::Cut) {
            state.SkipWithError("not cut");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDisparityPacket);
}
BENCHMARK(BM_AppendAndCut);

void BM_KduRcvProcess(benchmark::State& state) {
    Road road;
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(8 + size);
    const std::vector<uint8_t> packet = Packet(size);
    memcpy(buffer.data() + 8, packet.data(), size);
    for (auto _ : state) {
        KduRcvProcess(0, reinterpret_cast<const char*>(buffer.data()), size, road.set.get());
    }
    if (road.set->KduChecksumErrorFlag[0]) state.SkipWithError("checksum failed");
}
BENCHMARK(BM_KduRcvProcess)->Arg(1024)->Arg(1024 * 1024);

}  // namespace

BENCHMARK_MAIN();
