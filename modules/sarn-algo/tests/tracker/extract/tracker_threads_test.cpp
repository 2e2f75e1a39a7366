// The tracker used as the frame pipeline uses it: each sensor's frame_detect on a
// thread of its own and track_object_list on a third, a frame tracked once both of its
// results are complete while the next frames are being extracted. The lines must be
// those of the same walk on one thread.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "algoapi/tessan/TessanTracker.h"
#include "core/TrackLog.h"
#include "extract_fixture.h"

using namespace extract_fixture;

namespace {

constexpr int kFrames = 50;
constexpr int kFirst = 40;

struct LineState {
    int id;
    cv::Point2d corrected;
    bool operator==(const LineState& o) const { return id == o.id && corrected == o.corrected; }
};

std::vector<LineState> head_lines(const track_result_t& r) {
    std::vector<LineState> out;
    for (const obj_tracking_result_t& line : r.head_tracking_line) {
        out.push_back({line.BASE.id, line.FEATURE.location.kf_corr.back()});
    }
    return out;
}

TEST(TrackerThreadsTest, PipelinePatternGivesTheLinesOfOneThread) {
    // OpenCV's own worker pool (uninstrumented) stays out: the threads here are ours.
    cv::setNumThreads(0);
    log_open_print = false;
    const palk::scene::Scenario sc = scenario("two_sensors", kFirst + kFrames);
    AlgorithmRoot root(sc);
    ASSERT_TRUE(root.ok());
    std::vector<std::vector<track_image_frame_t>> frames(2);
    for (int s = 0; s < 2; ++s) {
        const palk::scene::Camera cam(sc.sensors[s].camera);
        for (int i = kFirst; i < kFirst + kFrames; ++i) {
            frames[s].push_back(to_track_frame(palk::scene::RenderFrame(sc.scene, cam, i / sc.scene.fps, sc.render, i), i));
        }
    }

    // One thread.
    std::vector<std::vector<LineState>> expected;
    {
        TessanTracker tracker;
        ASSERT_TRUE(tracker.init(root.path(), "", 2));
        for (int k = 0; k < kFrames; ++k) {
            std::vector<frame_detect_result_t> results(2);
            for (int s = 0; s < 2; ++s) {
                track_image_frame_t frame = frames[s][k];
                ASSERT_TRUE(tracker.frame_detect(s, frame, results[s]));
            }
            track_result_t tracked;
            tracker.track_object_list(results, 0, kFirst + k, kFirst + k, tracked);
            expected.push_back(head_lines(tracked));
        }
    }

    // Three threads.
    TessanTracker tracker;
    ASSERT_TRUE(tracker.init(root.path(), "", 2));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::vector<frame_detect_result_t>> results(kFrames, std::vector<frame_detect_result_t>(2));
    std::vector<int> extracted(kFrames, 0);  // results complete per frame, under the mutex
    auto extract = [&](int sensor) {
        for (int k = 0; k < kFrames; ++k) {
            track_image_frame_t frame = frames[sensor][k];
            frame_detect_result_t result;
            tracker.frame_detect(sensor, frame, result);
            std::lock_guard<std::mutex> lock(mutex);
            results[k][sensor] = std::move(result);
            ++extracted[k];
            done.notify_all();
        }
    };
    std::vector<std::vector<LineState>> got;
    std::thread fuse([&] {
        for (int k = 0; k < kFrames; ++k) {
            std::vector<frame_detect_result_t> pair;
            {
                std::unique_lock<std::mutex> lock(mutex);
                done.wait(lock, [&] { return extracted[k] == 2; });
                pair = results[k];
            }
            track_result_t tracked;
            tracker.track_object_list(pair, 0, kFirst + k, kFirst + k, tracked);
            got.push_back(head_lines(tracked));
        }
    });
    std::thread sensor_1(extract, 0);
    std::thread sensor_2(extract, 1);
    sensor_1.join();
    sensor_2.join();
    fuse.join();
    log_open_print = true;

    ASSERT_EQ(got.size(), expected.size());
    size_t lines = 0;
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_EQ(got[k], expected[k]) << "frame " << kFirst + k;
        lines += expected[k].size();
    }
    EXPECT_GT(lines, 0u) << "the walk tracked no head at all";
}

}  // namespace
