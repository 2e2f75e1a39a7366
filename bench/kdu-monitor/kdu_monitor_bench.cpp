// The escalator monitor's frame detection over 1,000 generated frames (a passenger flow,
// rendered as the sensor delivers it) with 0, 10 and 30 boxes per frame, reported as the
// p50, p95 and largest time of one frame; the frame period at the monitor's 20 frames per
// second is 50 ms. And the non-maximum suppression of 10, 100 and 1,000 boxes.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/KDUMonitor.h"
#include "scene.h"

namespace {

using namespace palk::scene;

// Frames rendered once and timed in every pass of BM_FrameDetect.
constexpr int kFrames = 1000;
// Empty escalator frames fed before timing; the timed frame indices continue from here.
constexpr int kEmptyFrames = 21;

// Log sink that drops every track log line.
int quiet_sink(const char*, ...) {
    return 0;
}

// Random boxes of the network's classes in the colour image.
std::vector<cnn_object_t> random_boxes(std::mt19937& rng, int count) {
    // Corners stay inside 640×480: x ≤ 580 and side ≤ 60 give right ≤ 640, and y ≤ 420 gives
    // bottom ≤ 480.
    std::uniform_int_distribution<int> x(0, 580);
    std::uniform_int_distribution<int> y(0, 420);
    std::uniform_int_distribution<int> side(20, 60);
    // Draws any enum value from HEAD to LUGGAGE inclusive.
    std::uniform_int_distribution<int> type(CNN_OBJECT_TYPE_HEAD, CNN_OBJECT_TYPE_LUGGAGE);
    std::uniform_real_distribution<double> confidence(0.3, 1.0);
    std::vector<cnn_object_t> boxes;
    for (int i = 0; i < count; ++i) {
        cnn_object_t b;
        b.type = static_cast<cnn_object_type_t>(type(rng));
        b.confidence = confidence(rng);
        b.left = x(rng);
        b.top = y(rng);
        b.right = b.left + side(rng);
        b.bottom = b.top + side(rng);
        boxes.push_back(b);
    }
    return boxes;
}

// A monitor on a generated folder, shown the empty escalator, and the flow's frames.
struct Setup {
    // Aborts on any failed step, since a constructor has no benchmark state to skip.
    Setup() {
        obj_track_log_init(&quiet_sink);
        char pattern[] = "/tmp/bench_kdu_monitor_XXXXXX";
        dir = mkdtemp(pattern);
        std::string err;
        if (!MakeScenario("flow", kFrames, 5, &scenario, &err) ||
            !WriteMonitorDirectory(dir + "/monitor", scenario.scene.escalator, scenario.sensors[0], &err) ||
            !WriteAlgorithmRoot(dir + "/alg", scenario.scene.escalator, scenario.sensors, &err) ||
            !init_algo_config(dir + "/alg/alg_config.json")) {
            abort();
        }
        const Camera cam(scenario.sensors[0].camera);
        for (int i = 0; i < kFrames; ++i) {
            // Frame i is rendered at time i / fps. Disparity and colour images are kept in
            // parallel, indexed alike.
            const SensorFrame f = RenderFrame(scenario.scene, cam, i / scenario.scene.fps, scenario.render, i);
            frames.push_back(f.disparity);
            rgb.push_back(f.rgb);
        }
        empty = RenderEmptyDisparity(scenario.scene.escalator, cam);
    }

    ~Setup() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }

    // Fresh monitor setup: after init on the generated folder, 21 frames of the empty disparity
    // with rgb[0] and no boxes are fed, so timed frames meet a monitor that has already seen the
    // empty escalator.
    bool init(KDUMonitor& monitor) const {
        if (!monitor.init(1, escalator_init_params_of_folder(dir + "/monitor"))) {
            return false;
        }
        // Printing is turned off only after monitor.init, so init's own output still appears.
        log_open_print = false;
        for (int i = 0; i < kEmptyFrames; ++i) {
            track_image_frame_t frame;
            frame.disparity_image = empty;
            frame.rgb_image = rgb[0];
            frame_detect_result_old_t result;
            monitor.frame_detect(frame, result);
        }
        return true;
    }

    std::string dir;
    Scenario scenario;
    std::vector<cv::Mat> frames;
    std::vector<cv::Mat> rgb;
    cv::Mat empty;
};

const Setup& setup() {
    // Built on the first benchmark call and shared by all of them; its destructor at exit removes
    // the folder.
    static const Setup s;
    return s;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Index is floor(p·n), clamped to n−1: with 1,000 values, p=0.95 picks index 950 and p=0.5
    // picks index 500.
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

void BM_FrameDetect(benchmark::State& state) {
    const Setup& s = setup();
    const int boxes = static_cast<int>(state.range(0));
    // Fixed seed, so every run draws the same boxes for a given count.
    std::mt19937 rng(11);
    std::vector<std::vector<cnn_object_t>> box_lists;
    for (int i = 0; i < kFrames; ++i) {
        box_lists.push_back(random_boxes(rng, boxes));
    }
    std::vector<double> ms;
    for (auto _ : state) {
        // A new monitor each pass, so no tracking state carries over between passes.
        KDUMonitor monitor;
        if (!s.init(monitor)) {
            state.SkipWithError("init failed");
            return;
        }
        // Only the last pass's times are kept; with Iterations(1) that is the single pass.
        ms.clear();
        for (int i = 0; i < kFrames; ++i) {
            track_image_frame_t frame;
            frame.frame_index = kEmptyFrames + i;
            frame.disparity_image = s.frames[static_cast<size_t>(i)];
            frame.rgb_image = s.rgb[static_cast<size_t>(i)];
            frame.cnn_object_list = box_lists[static_cast<size_t>(i)];
            frame_detect_result_old_t result;
            // Only frame_detect is inside the per-frame window; init and the empty frames are not.
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(monitor.frame_detect(frame, result));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    // p95 as a share of the 50 ms frame period: a 12 ms p95 gives 0.24.
    state.counters["p95_of_period"] = percentile(ms, 0.95) / 50.0;
}
// One pass of 1,000 frames per argument. The library's own time covers the whole pass, init
// included; the counters carry the per-frame figures.
BENCHMARK(BM_FrameDetect)->Arg(0)->Arg(10)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NonMaximumSuppression(benchmark::State& state) {
    std::mt19937 rng(3);
    const std::vector<cnn_object_t> boxes = random_boxes(rng, static_cast<int>(state.range(0)));
    KDUMonitor monitor;
    for (auto _ : state) {
        // Copied each iteration, so every call starts from the same boxes, whatever the call
        // leaves in the list.
        std::vector<cnn_object_t> list = boxes;
        monitor.nms_cnn_object_list(list);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_NonMaximumSuppression)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
