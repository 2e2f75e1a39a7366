// Writer throughput of the data recorder: what a caller pays per record while the
// writer thread moves the bytes to disk. Records as the pipeline writes them: a
// compressed 320x240 disparity image, an H.264 frame of about 20 KiB, a detection
// record with eight boxes.
#include "data_collecter.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fastlz.h"

namespace {

struct Recorder {
    std::string dir;
    DataCollecter::TaskQueuePtr queue{new TimerTaskQueue()};
    DataCollecter dc;

    Recorder() {
        char tmpl[] = "/tmp/palk-recorder-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        queue->Initialize();
        dc.Init((dir + "/rec/bench.dat").c_str(), 16, queue, 300, "0:0", "0:0", "bench_model_1", "");
        dc.Start();
        while (!dc.IsSampling()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Recorder() {
        dc.Stop();
        dc.Deinit();
        queue->Deinitialize();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<uint8_t> CompressedDisparity() {
    std::vector<uint8_t> img(320 * 240);
    std::mt19937 rng(3);
    for (size_t i = 0; i < img.size(); ++i) {
        int r = int(i / 240), c = int(i % 240);
        int v = 20 + r / 8;
        if ((c - 120) * (c - 120) + (r - 100) * (r - 100) < 900) v = 90;
        if (rng() % 50 == 0) v = 0;
        img[i] = uint8_t(v);
    }
    std::vector<uint8_t> out(img.size() + img.size() / 20 + 66);
    out.resize(size_t(fastlz_compress_level(2, img.data(), int(img.size()), out.data())));
    return out;
}

// Writes one image record per iteration. Bytes accepted: once the buffers are full,
// callers are refused (never kept waiting), so this is the sustained rate the writer
// thread reaches.
void WriteImages(benchmark::State& state, SarnBaseSubDataType sub_type, int16_t type, int16_t width, int16_t height,
                 const std::vector<uint8_t>& data) {
    Recorder rec;
    int64_t refused = 0;
    for (auto _ : state) {
        XXX_RESULT r = rec.dc.WriteImage(0, eMDT_Base, sub_type, type, width, height, 8, 90, 1, 1,
                                         int32_t(data.size()), data.data());
        refused += r != XXX_OK;
    }
    state.SetBytesProcessed((int64_t(state.iterations()) - refused) * int64_t(data.size() + 80));
    state.counters["refused"] = double(refused);
}

void BM_WriteDisparity(benchmark::State& state) {
    WriteImages(state, eBSDT_DepthImage, 8, 240, 320, CompressedDisparity());
}
BENCHMARK(BM_WriteDisparity);

void BM_WriteH264(benchmark::State& state) {
    WriteImages(state, eBSDT_LeftCorrectH264Image, 4, 640, 480, std::vector<uint8_t>(20 * 1024, 0x42));
}
BENCHMARK(BM_WriteH264);

void BM_WriteDetections(benchmark::State& state) {
    Recorder rec;
    std::list<tagSarnDeepLearningObjectInfo> boxes(8, tagSarnDeepLearningObjectInfo{1, 2, 3, 4, 0, 0.9f, {0, 0}});
    uint64_t seq = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rec.dc.WriteDeepLearningObjectInfoData(0, ++seq, boxes));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_WriteDetections);

}  // namespace

BENCHMARK_MAIN();
