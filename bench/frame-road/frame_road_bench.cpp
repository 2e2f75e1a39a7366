// One sensor frame of the 200-frame `flow` scene through the frame road, per stage. The
// frames are rendered and H.264 encoded before timing and taken in order, one pass of the
// scene per run; one channel, no recording, no debug images; OpenCV single-threaded.
//
// BM_FrameRoadBare calls the stages directly: decode, I420ToRAW, the detector's Inference
// (marker model), frame_detect and track_object_list. BM_FrameRoadForms takes the same
// frames as sensor packets through ProcessImage, the form's steps and the fuse and send
// tasks, all on the benchmark thread (bench_frame_road_lib). Counters are milliseconds per
// frame of each stage and of the whole ("ms_per_frame"); the forms road also reports its
// ratio to the bare road of the same run ("ratio_to_bare": the bare road runs first).
// What the stages print on standard output goes to <temp folder>/bench_frame_road.out.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <opencv2/core.hpp>

#include "algoapi/tessan/TessanTracker.h"
#include "frame_form.h"
#include "frame_road.h"
#include "horizon_dnn_classifier.h"
#include "horizon_video_decoder.h"

namespace {

constexpr int kFrames = 200;

using Clock = std::chrono::steady_clock;
using benchroad::MsBetween;

// Frame ids rise over every run of the program, as the sensor's counter does.
uint32_t g_NextSequence = 1000;
double g_BarePerFrameMs = 0.0;

void BM_FrameRoadBare(benchmark::State& state) {
    std::string error;
    const benchroad::RoadScene* scene = benchroad::SharedScene("flow", kFrames, &error);
    if (scene == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    HorizonVideoDecoder decoder;
    HorizonDnnClassifier detector;
    TessanTracker tracker;
    if (HorizonVideoDecoder::InitDecoderModule() != 0 || decoder.Init(0, FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT) != 0 ||
        detector.Init(scene->ModelConfigPath().c_str(), 0, FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT) < 0 ||
        !tracker.init(scene->AlgoConfigPath(), "", 1)) {
        state.SkipWithError("cannot set up the decoder, detector or tracker");
        return;
    }
    std::vector<uint8_t> yuv(FRAME_FORM_YUV_SIZE);
    std::vector<uint8_t> rgb(FRAME_FORM_RGB_SIZE);
    std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE);
    std::vector<frame_detect_result_t> results(1);
    track_result_t tracked;
    double decode = 0, convert = 0, inference = 0, extract = 0, track = 0;
    size_t index = 0;
    int frames = 0;
    for (auto _ : state) {
        const sensorsim::SensorFrame& f = scene->Stream().Frames[index];
        index = (index + 1) % scene->Stream().Frames.size();
        const uint32_t sequence = g_NextSequence++;
        const Clock::time_point t0 = Clock::now();
        uint32_t yuvSize = 0;
        if (decoder.Decode(f.H264.data(), static_cast<int32_t>(f.H264.size()), yuv.data(), &yuvSize) != 0 ||
            yuvSize != FRAME_FORM_YUV_SIZE) {
            state.SkipWithError("decode failed");
            break;
        }
        const Clock::time_point t1 = Clock::now();
        // The planes as the decode step hands them on (see FrameForm::DecodeH264Image).
        libyuv::I420ToRAW(yuv.data(), FRAME_FORM_RGB_WIDTH, yuv.data() + FRAME_FORM_YUV_U_OFFSET,
                          FRAME_FORM_RGB_WIDTH / 2, yuv.data() + FRAME_FORM_YUV_V_OFFSET, FRAME_FORM_RGB_WIDTH / 2,
                          rgb.data(), FRAME_FORM_RGB_WIDTH * 3, FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT);
        const Clock::time_point t2 = Clock::now();
        std::vector<HorizonXYXYObject> xyxy;
        std::vector<tagVrdObjectInfo> boxes;
        if (detector.Inference("", eDIT_RGB, rgb.data(), rgb.size(), FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT, xyxy,
                               boxes) < 0) {
            state.SkipWithError("inference failed");
            break;
        }
        const Clock::time_point t3 = Clock::now();
        // The form keeps the disparity payload in a buffer of its own.
        std::copy(f.Disparity.begin(), f.Disparity.end(), depth.begin());
        track_image_frame_t frame;
        frame.frame_index = static_cast<int>(sequence);
        frame.disparity_image = cv::Mat(FRAME_FORM_DEPTH_ROWS, FRAME_FORM_DEPTH_COLS, CV_8UC1, depth.data());
        frame.rgb_image = cv::Mat(FRAME_FORM_RGB_HEIGHT, FRAME_FORM_RGB_WIDTH, CV_8UC3, rgb.data());
        FrameForm::ConvertObjectList(boxes, frame.cnn_object_list);
        tracker.frame_detect(0, frame, results[0]);
        const Clock::time_point t4 = Clock::now();
        tracker.track_object_list(results, 0, static_cast<int>(sequence), 0, tracked);
        const Clock::time_point t5 = Clock::now();
        decode += MsBetween(t0, t1);
        convert += MsBetween(t1, t2);
        inference += MsBetween(t2, t3);
        extract += MsBetween(t3, t4);
        track += MsBetween(t4, t5);
        ++frames;
    }
    decoder.Deinit();
    detector.Deinit();
    HorizonVideoDecoder::DeinitDecoderModule();
    const double n = std::max(frames, 1);
    const double total = (decode + convert + inference + extract + track) / n;
    g_BarePerFrameMs = total;
    state.counters["decode_ms"] = decode / n;
    state.counters["i420_to_raw_ms"] = convert / n;
    state.counters["inference_ms"] = inference / n;
    state.counters["frame_detect_ms"] = extract / n;
    state.counters["track_ms"] = track / n;
    state.counters["ms_per_frame"] = total;
}

void BM_FrameRoadForms(benchmark::State& state) {
    std::string error;
    const benchroad::RoadScene* scene = benchroad::SharedScene("flow", kFrames, &error);
    if (scene == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Packed before timing, as the sensor module hands them over.
    std::vector<benchroad::FramePackets> packets;
    for (size_t i = 0; i < static_cast<size_t>(state.max_iterations) && i < 100000; ++i) {
        const auto& frames = scene->Stream().Frames;
        packets.push_back(benchroad::PackFrame(frames[i % frames.size()], g_NextSequence++,
                                               1700000000000ULL + static_cast<uint64_t>(i) * 50));
    }
    benchroad::FormsRoad* road = benchroad::SharedFormsRoad(*scene, &error);
    if (road == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    benchroad::FormsStages sum;
    size_t index = 0;
    for (auto _ : state) {
        benchroad::FormsStages stages;
        double latency = 0.0;
        if (!road->RunFrame(packets[index++], &stages, &latency)) {
            state.SkipWithError("a frame got no report");
            break;
        }
        sum.ProcessImage += stages.ProcessImage;
        sum.Decode += stages.Decode;
        sum.Inference += stages.Inference;
        sum.Monitor += stages.Monitor;
        sum.Rtsp += stages.Rtsp;
        sum.FuseReport += stages.FuseReport;
    }
    const double n = std::max<size_t>(index, 1);
    state.counters["process_image_ms"] = sum.ProcessImage / n;
    state.counters["decode_ms"] = sum.Decode / n;
    state.counters["inference_ms"] = sum.Inference / n;
    state.counters["monitor_ms"] = sum.Monitor / n;
    state.counters["rtsp_ms"] = sum.Rtsp / n;
    state.counters["fuse_report_ms"] = sum.FuseReport / n;
    state.counters["ms_per_frame"] = sum.Total() / n;
    if (g_BarePerFrameMs > 0.0) state.counters["ratio_to_bare"] = sum.Total() / n / g_BarePerFrameMs;
}

}  // namespace

BENCHMARK(BM_FrameRoadBare)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRoadForms)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter report(benchmark::ConsoleReporter::OO_Tabular);
    report.SetOutputStream(&benchroad::MoveStdoutTo(std::filesystem::temp_directory_path() / "bench_frame_road.out"));
    benchmark::RunSpecifiedBenchmarks(&report);
    benchroad::ReleaseFormsRoad();
    benchmark::Shutdown();
    return 0;
}
