// Cost of extending a tracking line by one frame at track ages 10, 1,000 and
// 10,000 frames, and of the stable height and confidence computed from the kept
// histogram counts against a histogram over the whole history (as every frame
// would cost without the counts).

#include <vector>

#include <benchmark/benchmark.h>

#include "core/ObjMeta.h"
#include "core/ObjectKalman.h"
#include "core/numcpp_wrapper.h"

namespace {

ObjMeta measurement(int frame) {
    ObjMeta o;
    o.m_relative_location = cv::Point3d(frame * 0.5, 10, 150 + (frame % 7));
    o.m_merged_relative_location = o.m_relative_location;
    o.m_merged_absolute_location = o.m_relative_location + cv::Point3d(0, 0, 20);
    o.m_absolute_height = o.m_merged_absolute_location.z;
    o.m_prob = 0.8 + (frame % 5) * 0.04;
    return o;
}

// A line of the given age (one new frame, age - 1 matched frames).
ObjMeta line_of_age(ObjectKalman& tracker, int age) {
    ObjMeta line = measurement(0);
    tracker.on_new_object(line);
    for (int frame = 1; frame < age; ++frame) {
        ObjMeta current = measurement(frame);
        tracker.update_tracking_object(line, current, OBJECT_STATUS_TRACK);
    }
    return line;
}

// Removes the entries one matched frame appends, so the age stays fixed.
void drop_last_frame(ObjMeta& o) {
    o.m_merged_relative_location_history->pop_back();
    o.m_kdu1_image_location_history->pop_back();
    o.m_kdu2_image_location_history->pop_back();
    o.m_body_iou_history->pop_back();
    o.m_prob_history->pop_back();
    o.m_object_source_history->pop_back();
    o.m_corrected_height_history->pop_back();
    o.m_cnn_bb_history->pop_back();
    o.m_kdu1_cnn_bb_history->pop_back();
    o.m_kdu2_cnn_bb_history->pop_back();
    o.m_merged_absolute_location_history->pop_back();
    o.m_height_history->pop_back();
    o.m_kalman_location_history->pop_back();
    o.m_kalman_height_history->pop_back();
    o.m_stable_height_history->pop_back();
    o.m_height_variation_history->pop_back();
    o.m_smooth_height_variation_history->pop_back();
    o.m_average_smooth_height_variation_history->pop_back();
    o.m_confidence_scale_history->pop_back();
    o.m_confidence_history->pop_back();
    o.m_confidence_stable_history->pop_back();
    o.m_track_match_distance_threshold_history->pop_back();
}

void BM_TrackedObjectUpdate(benchmark::State& state) {
    ObjectKalman tracker(20, 5);
    ObjMeta line = line_of_age(tracker, static_cast<int>(state.range(0)));
    ObjMeta current = measurement(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ObjMeta measure = current;
        tracker.update_tracking_object(line, measure, OBJECT_STATUS_TRACK);
        benchmark::DoNotOptimize(line.m_confidence_stable);
        state.PauseTiming();
        drop_last_frame(line);
        state.ResumeTiming();
    }
    state.counters["history"] = static_cast<double>(line.m_height_history->size());
}
BENCHMARK(BM_TrackedObjectUpdate)->Arg(10)->Arg(1000)->Arg(10000);

// The two histograms of one frame from the kept counts.
void BM_StableHeightAndConfidence(benchmark::State& state) {
    ObjectKalman tracker(20, 5);
    ObjMeta line = line_of_age(tracker, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        line.m_kalman_height_history->push_back(152);
        line.m_confidence_history->push_back(0.9);
        set_stable_height(line);
        set_confidence_stable(line);
        benchmark::DoNotOptimize(line.m_confidence_stable);
        line.m_kalman_height_history->pop_back();
        line.m_confidence_history->pop_back();
        line.m_stable_height_history->pop_back();
        line.m_confidence_stable_history->pop_back();
    }
}
BENCHMARK(BM_StableHeightAndConfidence)->Arg(10)->Arg(1000)->Arg(10000);

// The same two histograms over the whole history each frame.
void BM_StableHeightAndConfidenceFullHistory(benchmark::State& state) {
    ObjectKalman tracker(20, 5);
    ObjMeta line = line_of_age(tracker, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto heights = nc_histogram(nc::NdArray<double>(line.m_kalman_height_history->values()), 10, 0, 200);
        auto confidences = nc_histogram(nc::NdArray<double>(line.m_confidence_history->values()), 10, 0, 1);
        benchmark::DoNotOptimize(heights.first[0]);
        benchmark::DoNotOptimize(confidences.first[0]);
    }
}
BENCHMARK(BM_StableHeightAndConfidenceFullHistory)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
