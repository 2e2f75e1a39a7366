// Bounds (same run): Inference with a replay model ≤ 1.5 × BM_ResizeConvert, with the marker
// model ≤ 2 ×; DecodeOutputs with 200 candidates (50 a class) ≤ 4 × DecodeOutputs with none.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "KTglobaldef/Config/KTconfig.h"
#include "horizon_dnn_classifier.h"
#include "horizon_dnn_classifier_access.h"
#include "marker_frames.h"
#include "model_writer.h"

namespace {

// Builds the shared inputs once: a temporary folder, one simulated scene frame with markers, and
// two output-0 tensors, one empty and one holding 200 candidates. The candidate tensor is
// serialised into a replay model, and a marker model of the same network shape is written beside
// it. Every benchmark reaches these inputs through F(), the inference benchmarks load a model
// directory from root, and Decode feeds a tensor straight to DecodeOutputs. The destructor deletes
// the folder.
struct Fixture {
    std::string root;
    std::vector<uint8_t> frame;  // a scene frame with markers, after H.264
    std::vector<float> none;     // output 0 without candidates
    std::vector<float> many;     // 200 candidates, 50 a class

    Fixture() {
        TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-bench/log"));
        char tmpl[] = "/tmp/bench_dnn_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        root = tmpl;
        std::vector<dnntest::MarkerFrame> frames;
        std::string error;
        if (!dnntest::SingleSceneFrames(60, 10, &frames, &error)) throw std::runtime_error(error);
        for (const auto& f : frames) {
            // The first frame with at least two boxes is used; none throws.
            if (f.boxes.size() >= 2) {
                frame = f.bgr;
                break;
            }
        }
        if (frame.empty()) throw std::runtime_error("no frame with markers");
        palk::model::NetworkShape shape;
        const size_t cells = static_cast<size_t>(palk::model::GridCellCount(shape));
        // Each grid cell holds 9 floats, all zero, so no candidates.
        none.assign(cells * 9, 0.0f);
        many = none;
        // Per class 50 boxes in 25 overlapping pairs spread over the stride-8 grid.
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 50; ++k) {
                // Each pair shares a base cell and uses it and the next one; for example, c = 1
                // and k = 3 gives 1000 + 1 × 37 + 1 = 1038.
                const size_t cell = static_cast<size_t>(c * 1000 + (k / 2) * 37 + (k % 2));
                float* v = &many[cell * 9];
                v[0] = 0.5f, v[1] = 0.5f, v[2] = std::log(4.0f), v[3] = std::log(6.0f), v[4] = 0.9f;
                // The class score rises with k, from 0.6 at k = 0 to 0.845 at k = 49, so no two
                // scores in a class are equal.
                v[5 + c] = 0.6f + 0.005f * static_cast<float>(k);
            }
        }
        // These are the raw float bytes, 4 a value, taken in host byte order.
        std::vector<uint8_t> tensor(many.size() * 4);
        std::memcpy(tensor.data(), many.data(), tensor.size());
        hbdnn::ModelFile replay;
        if (!palk::model::ReplayModel(shape, {tensor}, &replay, &error) ||
            !palk::model::WriteModelDirectory(root + "/replay", replay, {}, &error) ||
            !palk::model::WriteModelDirectory(root + "/marker", palk::model::MarkerModel(shape), {}, &error)) {
            throw std::runtime_error(error);
        }
    }
    // The whole temporary tree is removed, including both model directories.
    ~Fixture() { std::filesystem::remove_all(root); }
};

// This static local is built on first use, so its setup cost falls outside every timed loop; a
// throwing constructor propagates to the caller.
Fixture& F() {
    static Fixture f;
    return f;
}

void BM_ResizeConvert(benchmark::State& state) {
    // This wraps the fixture's bytes without copying, assuming a 640 × 480 three-channel frame.
    const cv::Mat frame(480, 640, CV_8UC3, F().frame.data());
    cv::Mat scaled, rgb(384, 512, CV_8UC3);
    for (auto _ : state) {
        cv::resize(frame, scaled, cv::Size(512, 384), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(rgb.data);
    }
}
BENCHMARK(BM_ResizeConvert)->Unit(benchmark::kMicrosecond);

void Inference(benchmark::State& state, const char* model) {
    HorizonDnnClassifier c;
    if (c.Init((F().root + "/" + model).c_str(), 0, 640, 480) != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<HorizonXYXYObject> unused;
    std::vector<tagVrdObjectInfo> boxes;
    for (auto _ : state) {
        boxes.clear();
        if (c.Inference("", eDIT_RGB, F().frame.data(), F().frame.size(), 640, 480, unused, boxes) != 0) {
            state.SkipWithError("Inference failed");
            break;
        }
    }
    // This counts the boxes from the last iteration only.
    state.counters["boxes"] = static_cast<double>(boxes.size());
    c.Deinit();
}
void BM_InferenceReplay(benchmark::State& state) { Inference(state, "replay"); }
void BM_InferenceMarker(benchmark::State& state) { Inference(state, "marker"); }
BENCHMARK(BM_InferenceReplay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InferenceMarker)->Unit(benchmark::kMicrosecond);

void Decode(benchmark::State& state, const std::vector<float>& outputs) {
    HorizonDnnClassifier c;
    // Init needs a model even though no inference runs; only the decoding of the given tensor is
    // timed.
    if (c.Init((F().root + "/replay").c_str(), 0, 640, 480) != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<tagVrdObjectInfo> boxes;
    for (auto _ : state) {
        boxes.clear();
        HorizonDnnClassifierTestAccess::DecodeOutputs(c, 640, 480, outputs.data(), boxes);
        benchmark::DoNotOptimize(boxes.data());
    }
    state.counters["boxes"] = static_cast<double>(boxes.size());
    c.Deinit();
}
void BM_DecodeOutputsNone(benchmark::State& state) { Decode(state, F().none); }
void BM_DecodeOutputs200(benchmark::State& state) { Decode(state, F().many); }
BENCHMARK(BM_DecodeOutputsNone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeOutputs200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
