// Wrong-direction detector: start frame, credibility, counting and smoothing.

#include <vector>

#include <gtest/gtest.h>

#include "escalator/RetrogradeDetector.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

class RetrogradeTest : public EventTest {};

// Appends one location per frame (x steps of dx, on the steps) and runs the
// detector; the 1-based frames (counted from the person's first location) in which
// the event was raised.
std::vector<int> run(Dataset& ds, RetrogradeDetector& detector, const std::vector<double>& dx_per_frame,
                     double start_x = 0) {
    // Each entry is the number of locations the person held when the event was raised, so the
    // first step on a newly seeded track reports 2.
    std::vector<int> raised;
    // A track is seeded only when the caller left ds.tracks empty. Otherwise the first existing
    // track is extended, and any other tracks get no new locations.
    if (ds.tracks.empty()) {
        ds.tracks.push_back(person(1, {cv::Point3d(start_x, 0, 150)}));
    }
    ObjMeta& p = ds.tracks[0];
    for (size_t i = 0; i < dx_per_frame.size(); ++i) {
        // Each step is taken from the newest location, so dx -5 at 10 fps is a speed of -50 per
        // second wherever the person started.
        const cv::Point3d last = p.m_kalman_location_history->back();
        p.m_kalman_location_history->push_back(cv::Point3d(last.x + dx_per_frame[i], 0, 150));
        // Keeps the stable-confidence history as long as the location history. person() leaves
        // m_confidence_stable at 0.95, which is above the 0.5 threshold.
        p.m_confidence_stable_history->push_back(p.m_confidence_stable);
        BaseAlarmData alarm;
        detector.detect(ds.data, &alarm);
        // The type is expected on every call, whether or not the event is raised; only the phase
        // tells the two apart.
        EXPECT_EQ(alarm.m_alarm_type, ESCALATOR_EVENT_TYPE_WRONG_DIRECTION);
        if (alarm.m_event_phase == ESCALATOR_EVENT_PHASE_WRONG_DIRECTION) {
            // Worked example: 11 back steps give sizes 2 .. 12, and with start frame 10 and count
            // 0 the first case expects sizes 11 and 12.
            raised.push_back(static_cast<int>(p.m_kalman_location_history->size()));
        }
    }
    return raised;
}

TEST_F(RetrogradeTest, CountsConsecutiveWrongWayFramesAfterTheStartFrame) {
    // Up-running at 50 per second, threshold 20: a walker at -5 per frame (−50 per
    // second) is far the wrong way, +5 per frame is not.
    const double back = -5, fwd = 5;
    // Case four: sizes 2 .. 4 are wrong-way, the +100 step at size 5 breaks the run, and sizes 6
    // .. 9 are the next four wrong frames, so only 9 is raised. On a down-running escalator +5 is
    // the wrong way, so count 0 raises at sizes 2 and 3.
    struct {
        const char* name;
        int start_frame;
        int count_threshold;
        escalator_status_t status;
        std::vector<double> steps;
        std::vector<int> raised;  // locations held when raised
    } cases[] = {
        {"start 10, count 0: 10 locations do not count, 11 do", 10, 0, ESCALATOR_STATUS_UPSTAIRS,
         std::vector<double>(11, back), {11, 12}},
        {"negative start frame never passes", -1, 0, ESCALATOR_STATUS_UPSTAIRS, std::vector<double>(20, back), {}},
        {"count 3: the fourth consecutive wrong frame", 0, 3, ESCALATOR_STATUS_UPSTAIRS,
         std::vector<double>(5, back), {5, 6}},
        {"one frame between starts again", 0, 3, ESCALATOR_STATUS_UPSTAIRS,
         {back, back, back, fwd * 20, back, back, back, back}, {9}},
        {"stopped escalator never raises", 0, 0, ESCALATOR_STATUS_STOP, std::vector<double>(10, back), {}},
        {"walking up an up-running escalator", 0, 0, ESCALATOR_STATUS_UPSTAIRS, std::vector<double>(10, fwd), {}},
        {"walking up a down-running escalator", 0, 0, ESCALATOR_STATUS_DOWNSTAIRS, {fwd, fwd}, {2, 3}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case rewrites the event config before it builds its detector. Window 1 makes the
        // smoothed speed equal each frame's single speed.
        set_event("Retrograde", "detection_start_frame", tc.start_frame);
        set_event("Retrograde", "retrograde_count_threshold", tc.count_threshold);
        set_event("Retrograde", "smooth_window_size", 1);
        Dataset ds;
        ds.data.kdu1_data.escalator_config.track_config.escalator_status = tc.status;
        RetrogradeDetector detector;
        std::vector<int> raised = run(ds, detector, tc.steps);
        EXPECT_EQ(raised, tc.raised);
        // Every step leaves at least two locations, so each detect call adds one single speed,
        // even in cases that never raise.
        EXPECT_EQ(ds.tracks[0].m_retrograde_single_absolute_speed->size(), tc.steps.size());
    }
}

TEST_F(RetrogradeTest, SkipsOneLocationAndCountsNothingOutsideOrUncredible) {
    set_event("Retrograde", "detection_start_frame", 0);
    set_event("Retrograde", "retrograde_count_threshold", 0);
    Dataset ds;
    // Person 1 has one location, so no speed can be formed and both speed lists stay empty.
    ds.tracks.push_back(person(1, {cv::Point3d(0, 0, 150)}));
    // dx -10 in one frame at 10 fps gives the -100 per second expected below.
    ds.tracks.push_back(person(2, path(cv::Point3d(260, 0, 150), cv::Point3d(250, 0, 150), 2)));  // exit, not moving part
    // A stable confidence of exactly 0.5 equals the threshold, and the test expects it not to
    // count.
    ds.tracks.push_back(person(3, path(cv::Point3d(10, 0, 150), cv::Point3d(0, 0, 150), 2), 0.5));  // at the threshold
    RetrogradeDetector detector;
    BaseAlarmData alarm;
    detector.detect(ds.data, &alarm);
    EXPECT_EQ(alarm.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
    EXPECT_TRUE(ds.tracks[0].m_retrograde_single_absolute_speed->empty());
    EXPECT_TRUE(ds.tracks[0].m_retrograde_smooth_absolute_speed->empty());
    // Speeds are recorded for persons 2 and 3 even though neither adds to its occurrence count.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(ds.tracks[i].m_retrograde_single_absolute_speed->size(), 1u);
        EXPECT_DOUBLE_EQ(ds.tracks[i].m_retrograde_single_absolute_speed->back(), -100.0);
        EXPECT_EQ(ds.tracks[i].m_retrograde_occurrence_times, 0);
    }
}

TEST_F(RetrogradeTest, SmoothsOverTheWindow) {
    struct {
        const char* name;
        int window;
        int speeds;
        double expected_mean;  // of speeds 10, 20, 30, ... per second
    } cases[] = {
        {"window 5 with 3 speeds: all 3", 5, 3, 20},
        {"window 5 with 5 speeds: all 5", 5, 5, 30},
        {"window 5 with 8 speeds: the newest 5", 5, 8, 60},
        {"window 0: the newest", 0, 4, 40},
        {"missing window: the newest", -100, 4, 40},
        {"negative window: all", -1, 8, 45},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Restores the defaults for each case, so the member removed in the missing-window case
        // does not carry into later cases.
        g_event_config = event_config();
        if (tc.window == -100) {
            g_event_config["config"]["Retrograde"].removeMember("smooth_window_size");
        } else {
            set_event("Retrograde", "smooth_window_size", tc.window);
        }
        Dataset ds;
        // p is a local record, not part of ds.tracks; detect_speed is handed it directly, with
        // ds.data for the config.
        ObjMeta p = person(1, {cv::Point3d(0, 0, 150)});
        double relative = 0;
        for (int i = 1; i <= tc.speeds; ++i) {
            // Example: window 5 with 8 speeds keeps 40 .. 80 per second, mean 60; a negative
            // window averages all of 10 .. 80, mean 45.
            const double x = p.m_kalman_location_history->back().x + i;  // i per frame, 10 i per second
            p.m_kalman_location_history->push_back(cv::Point3d(x, 0, 150));
            detect_speed(p, ds.data, relative);
        }
        EXPECT_DOUBLE_EQ(p.m_retrograde_smooth_absolute_speed->back(), tc.expected_mean);
        // The relative speed is the smoothed mean minus the escalator speed of 50.
        EXPECT_DOUBLE_EQ(relative, tc.expected_mean - 50);
        EXPECT_EQ(p.m_retrograde_smooth_absolute_speed->size(), static_cast<size_t>(tc.speeds));
    }
}

}  // namespace
