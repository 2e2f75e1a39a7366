// Cost of one sensor frame through the object extractor on generated scenes: the empty
// escalator, "single", "flow" and "congestion". Frames are rendered before timing and
// taken in turn; OpenCV runs single-threaded and the library's log lines are off.
//
// BM_Extract/<scene> reports the mean time per frame ("ms_per_frame") and, for the
// scenes with people, "ratio_to_empty": that time over the empty escalator's in the same
// run (the empty scene is measured first). BM_ExtractStages/<scene> runs the frames once
// more with the speed lines on, collected by a log sink, and reports the mean
// milliseconds of every stage of update ("u_...") and of object_extract ("x_...").
//
// BM_ExtractFuzzFind/<input> takes an input of fuzz_extract_frame kept in its seed corpus
// because it once cost a frame seconds, frame after frame on the target's own extractor
// (built as the target builds it): "first_frame_ms" is the first frame, "ms_per_frame"
// the mean over all; the seed "empty" (the empty escalator) is the reference.

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <opencv2/core.hpp>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "extract_frame_input.h"
#include "scene.h"
#include "algoapi/tessan/TessanTracker.h"
#include "track/Tessan/ObjExtractor_Tessan.h"
#include "track/Tessan/PostProcesser.h"
#include "track/tracking/TrackingWorld.h"

namespace {

const char* const kScenes[] = {"empty", "single", "flow", "congestion"};
constexpr int kFrames = 100;     // frames taken in turn
constexpr int kFirstFrame = 60;  // people are in view from here on in every scenario

struct Frame {
    cv::Mat rgb;
    cv::Mat disparity;
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
};

// A scene's algorithm root in a private folder, its frames and an extractor over it.
class Bench {
public:
    explicit Bench(const std::string& name) {
        palk::scene::Scenario sc;
        std::string err;
        const std::string source = name == "empty" ? "single" : name;
        if (!palk::scene::MakeScenario(source, kFirstFrame + kFrames, 1, &sc, &err)) {
            error_ = err;
            return;
        }
        if (name == "empty") {
            sc.scene.passengers.clear();
            sc.scene.items.clear();
        }
        char tmpl[] = "/tmp/palk_bench_tracker_XXXXXX";
        dir_ = mkdtemp(tmpl);
        if (!palk::scene::WriteAlgorithmRoot(dir_, sc.scene.escalator, sc.sensors, &err)) {
            error_ = err;
            return;
        }
        Json::Value file;
        Json::CharReaderBuilder builder;
        std::ifstream in(dir_ + "/alg_config.json");
        if (!Json::parseFromStream(builder, in, &file, &err)) {
            error_ = err;
            return;
        }
        extractor_ = std::make_unique<ObjExtractor>(dir_ + "/kdu_1", file["config"], "KDU1",
                                                    std::vector<std::string>{"head", "body", "babystroller", "luggage"},
                                                    Json::Value(), false);
        const palk::scene::Camera cam(sc.sensors[0].camera);
        for (int i = kFirstFrame; i < kFirstFrame + kFrames; ++i) {
            const palk::scene::SensorFrame f = palk::scene::RenderFrame(sc.scene, cam, i / sc.scene.fps, sc.render, i);
            Frame frame;
            frame.rgb = f.rgb;
            frame.disparity = f.disparity;
            cnn_objects_.push_back(palk::scene::ToCnnObjects<cnn_object_t>(f.boxes));
            for (const cnn_object_t& o : cnn_objects_.back()) {
                frame.boxes.push_back({static_cast<double>(o.left), static_cast<double>(o.top),
                                       static_cast<double>(o.right), static_cast<double>(o.bottom)});
                frame.labels.push_back(static_cast<int>(o.type));
                frame.probs.push_back(o.confidence);
            }
            frames_.push_back(frame);
        }
        if (!tracker_.init(dir_, "", 1)) {
            error_ = "tracker init failed";
        }
    }
    ~Bench() {
        extractor_.reset();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    const std::string& error() const { return error_; }

    // One frame, the next in turn.
    void step() {
        const Frame& f = frames_[next_ % frames_.size()];
        extractor_->update(f.rgb, f.disparity, f.boxes, f.labels, f.probs, next_, heads_, bags_);
        ++next_;
    }

    // One frame, the next in turn, through the tracker: extraction and tracking.
    void step_and_track() {
        const Frame& f = frames_[next_ % frames_.size()];
        track_image_frame_t frame;
        frame.frame_index = next_;
        frame.rgb_image = f.rgb;
        frame.disparity_image = f.disparity;
        frame.cnn_object_list = cnn_objects_[next_ % frames_.size()];
        frame_detect_result_t result;
        tracker_.frame_detect(0, frame, result);
        results_[0] = result;
        tracker_.track_object_list(results_, 0, next_, 0, tracked_);
        ++next_;
    }

private:
    TessanTracker tracker_;
    std::vector<std::vector<cnn_object_t>> cnn_objects_;
    std::vector<frame_detect_result_t> results_ = std::vector<frame_detect_result_t>(1);
    track_result_t tracked_;
    std::string dir_;
    std::string error_;
    std::unique_ptr<ObjExtractor> extractor_;
    std::vector<Frame> frames_;
    int next_ = 0;
    std::vector<obj_extract_t> heads_;
    std::vector<obj_extract_t> bags_;
};

double g_empty_seconds_per_frame = 0.0;
double g_empty_track_seconds_per_frame = 0.0;

void quiet() {
    cv::setNumThreads(1);
    log_open_print = false;
    escalator_init_log(escalator_log_config_t());
}

// The bench of the state's scene, quiet; null (the state skipped) when it cannot be made.
std::unique_ptr<Bench> make_bench(benchmark::State& state) {
    quiet();
    auto bench = std::make_unique<Bench>(kScenes[state.range(0)]);
    if (!bench->error().empty()) {
        state.SkipWithError(bench->error().c_str());
        return nullptr;
    }
    return bench;
}

// Runs `step` once per iteration on the state's scene and reports the time per frame, and
// for a scene other than the empty one its ratio to the empty frame kept in `empty_per_frame`.
template <typename Step>
void run_per_frame(benchmark::State& state, double& empty_per_frame, Step step) {
    const std::string name = kScenes[state.range(0)];
    const std::unique_ptr<Bench> bench = make_bench(state);
    if (!bench) {
        return;
    }
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        step(*bench);
        ++frames;
    }
    const double per_frame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / std::max(frames, 1);
    if (name == "empty") {
        empty_per_frame = per_frame;
    } else if (empty_per_frame > 0.0) {
        state.counters["ratio_to_empty"] = per_frame / empty_per_frame;
    }
    state.counters["ms_per_frame"] = per_frame * 1000.0;
    state.SetLabel(name);
}

void BM_Extract(benchmark::State& state) {
    run_per_frame(state, g_empty_seconds_per_frame, [](Bench& b) { b.step(); });
}

// Extraction and tracking per frame: one frame_detect and one track_object_list.
void BM_ExtractAndTrack(benchmark::State& state) {
    run_per_frame(state, g_empty_track_seconds_per_frame, [](Bench& b) { b.step_and_track(); });
}

// 20 head lines aged by the state's range (frames run before timing) through one more
// frame: the tracker step (matching, tracking, post-processing, reduced lines) and the
// copy of the lines into a result, reported apart ("step_ms", "copy_ms").
void BM_TrackAge(benchmark::State& state) {
    quiet();
    palk::scene::Scenario sc;
    std::string err;
    if (!palk::scene::MakeScenario("single", 10, 1, &sc, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    char tmpl[] = "/tmp/palk_bench_track_age_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    Json::Value file;
    Json::CharReaderBuilder builder;
    if (!palk::scene::WriteAlgorithmRoot(dir, sc.scene.escalator, sc.sensors, &err) ||
        !Json::parseFromStream(builder, *std::make_unique<std::ifstream>(dir + "/alg_config.json"), &file, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    const Json::Value config = file["config"];
    TrackingWorld world(config);
    PostProcesser post({dir + "/kdu_1"}, config);
    std::vector<obj_extract_data_t> heads;
    for (int k = 0; k < 20; ++k) {
        obj_extract_data_t o;
        o.label = 1;
        o.prob = o.conf = 0.9;
        o.source = 1;
        o.world_relative_location = cv::Point3d(-100 + 50 * (k % 5), -60 + 40 * (k / 5), 170);
        o.world_absolute_location = o.world_relative_location;
        o.appearance.assign(5, cv::Mat(8, 1, CV_32F, cv::Scalar(0.125)));
        heads.push_back(o);
    }
    std::vector<obj_tracking_result_t> lines;
    std::vector<obj_tracking_result_t> reduced;
    std::vector<double> cost;
    obj_tracking_cost_specific_t diagnostics;
    auto frame = [&](int i) {
        world.match_v2(lines, heads, cost, diagnostics);
        world.track_v2(cost, 0, i, 0, lines, reduced);
        post.post_process(lines);
        TrackingWorld::specific(lines, reduced, "head");
    };
    const int age = static_cast<int>(state.range(0));
    for (int i = 0; i < age; ++i) {
        frame(i);
    }
    double step = 0.0;
    double copy = 0.0;
    int frames = 0;
    track_result_t result;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame(age + frames);
        const auto t1 = std::chrono::steady_clock::now();
        result.head_tracking_line = lines;
        const auto t2 = std::chrono::steady_clock::now();
        step += std::chrono::duration<double, std::milli>(t1 - t0).count();
        copy += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++frames;
    }
    state.counters["step_ms"] = step / std::max(frames, 1);
    state.counters["copy_ms"] = copy / std::max(frames, 1);
    state.counters["lines"] = static_cast<double>(lines.size());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Stage name -> summed milliseconds, from the speed lines of one pass.
std::map<std::string, double>& stage_sums() {
    static std::map<std::string, double> sums;
    return sums;
}

int collect_speed_line(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    char mark = 0;
    char stage[128];
    double ms = 0.0;
    // "-------------------- <stage> <ms> ms" (update) or "++++++++++++++++++++ ..." (object_extract).
    if (std::sscanf(line, " %c%*[-+] %127s %lf ms", &mark, stage, &ms) == 3) {
        stage_sums()[std::string(mark == '-' ? "u_" : "x_") + stage] += ms;
    }
    return n;
}

void BM_ExtractStages(benchmark::State& state) {
    const std::unique_ptr<Bench> bench = make_bench(state);
    if (!bench) {
        return;
    }
    escalator_log_config_t speed;
    speed.open_log = true;
    speed.open_speed_log = true;
    escalator_init_log(speed);
    obj_track_log_init(&collect_speed_line);
    stage_sums().clear();
    int frames = 0;
    for (auto _ : state) {
        log_open_print = true;
        bench->step();
        log_open_print = false;
        ++frames;
    }
    quiet();
    obj_track_log_init(nullptr);
    for (const auto& stage : stage_sums()) {
        state.counters[stage.first] = frames > 0 ? stage.second / frames : 0.0;
    }
    state.SetLabel(kScenes[state.range(0)]);
}

void BM_ExtractFuzzFind(benchmark::State& state, const char* input) {
    quiet();
    const std::string path = std::string(PALK_EXTRACT_FRAME_CORPUS) + "/" + input;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    char tmpl[] = "/tmp/palk_bench_fuzz_find_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    extract_frame::Rig rig;
    std::string err;
    if (!extract_frame::MakeRig(dir, &rig, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    const extract_frame::Frame frame = extract_frame::DecodeFrame(bytes.data(), bytes.size(), rig.empty_disparity);
    std::vector<obj_extract_t> heads;
    std::vector<obj_extract_t> bags;
    int frames = 0;
    double first = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.extractor->update(rig.empty_rgb, frame.disparity, frame.boxes, frame.labels, frame.probs, frames, heads,
                              bags);
        if (frames++ == 0) {
            first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["first_frame_ms"] = first;
    state.counters["ms_per_frame"] = total / std::max(frames, 1);
    state.counters["heads"] = static_cast<double>(heads.size());
    state.counters["bags"] = static_cast<double>(bags.size());
    rig.extractor.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

// The seed of the empty escalator first, as the reference of the same run.
BENCHMARK_CAPTURE(BM_ExtractFuzzFind, empty, "empty")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractFuzzFind, large_shapes_slow, "large_shapes_slow")
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractAndTrack)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackAge)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractStages)->DenseRange(0, 3)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
