// Stay and congestion detectors: counts, thresholds and windows at their edges.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escalator/CongestionDetector.h"
#include "escalator/StayDetector.h"
#include "config_fixture.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

class StayCongestionTest : public EventTest {};

// Positions the tests treat as inside the default entrance region, inside the exit region and on
// the steps between them, all at height 150.
const cv::Point3d kInEntrance(-250, 0, 150);
const cv::Point3d kInExit(250, 0, 150);
const cv::Point3d kOnSteps(0, 0, 150);

// The first frame (1-based) in which the detector sets its phase, or 0.
template <typename Detector>
int first_detection(Detector& detector, Dataset& ds, int frames) {
    // Each frame gets a fresh alarm, so a phase set on an earlier frame cannot leak into the
    // check; the loop stops at the first raise, and later frames never run.
    for (int frame = 1; frame <= frames; ++frame) {
        BaseAlarmData alarm;
        detector.detect(ds.data, &alarm);
        if (alarm.m_event_phase != ESCALATOR_EVENT_PHASE_UNKNOWN) {
            return frame;
        }
    }
    return 0;
}

// With the test fps a duration of 2 means 20 frames; the count must exceed that, so frame 21 is
// the first to raise. Without fps or with duration 0 the first frame raises, while a confidence
// equal to 0.5, a location on the steps or a height of -61 never raise within 30 frames.
TEST_F(StayCongestionTest, EntranceStayRaisesAfterMoreThanDurationTimesFps) {
    struct {
        const char* name;
        int duration;
        bool fps_present;
        double confidence;
        cv::Point3d at;
        int expected;  // first frame with the event, 0 for none within 30
    } cases[] = {
        {"20 frames: the 21st raises", 2, true, 0.95, kInEntrance, 21},
        {"duration 0: the first frame raises", 0, true, 0.95, kInEntrance, 1},
        {"fps missing: the first frame raises", 2, false, 0.95, kInEntrance, 1},
        {"confidence equal to the threshold is not credible", 0, true, 0.5, kInEntrance, 0},
        {"on the steps, not in the entrance", 0, true, 0.95, kOnSteps, 0},
        {"below the height limit", 0, true, 0.95, cv::Point3d(-250, 0, -61), 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The global config is rebuilt for every case because the previous case may have removed
        // "fps".
        g_event_config = event_config();
        if (!tc.fps_present) {
            g_event_config["config"].removeMember("fps");
        }
        Dataset ds;
        ds.data.kdu1_data.escalator_config.track_config.stay_config.duration_phase_i = tc.duration;
        ds.tracks.push_back(person(1, {tc.at}, tc.confidence));
        // Starting from 0, the count grows by one per frame, so at the raising frame it equals the
        // frame number checked below.
        ds.tracks[0].m_stay_entrance_occurance_times = 0;
        EntranceStayDetector detector;
        // The detection line is written only with the stay log on, and counting it shows one raise
        // per case.
        escalator_log_config_t switches;
        switches.open_stay_log = true;
        escalator_init_log(switches);
        clear_log();
        EXPECT_EQ(first_detection(detector, ds, 30), tc.expected);
        EXPECT_EQ(count_of(log(), "detected entrance stay phase i.\n"), tc.expected != 0 ? 1u : 0u);
        if (tc.expected != 0) {
            EXPECT_TRUE(ds.tracks[0].m_is_entrance_stay);
            EXPECT_EQ(ds.tracks[0].m_stay_entrance_occurance_times, tc.expected);
        }
    }
}

// Each detector sets its own alarm type even when the track list is empty, and leaves the phase
// unknown.
TEST_F(StayCongestionTest, StayDetectorsSetTypeAndReportNothingForAnEmptyList) {
    Dataset ds;
    EntranceStayDetector entrance;
    ExitStayDetector exit;
    BaseAlarmData a, b;
    entrance.detect(ds.data, &a);
    exit.detect(ds.data, &b);
    EXPECT_EQ(a.m_alarm_type, ESCALATOR_EVENT_TYPE_ENTRANCE_STAY);
    EXPECT_EQ(b.m_alarm_type, ESCALATOR_EVENT_TYPE_EXIT_STAY);
    EXPECT_EQ(a.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
    EXPECT_EQ(b.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
}

// The exit detector raises for person 2 and also clears person 1's entrance-stay flag, leaving
// person 1's exit count at 0; once person 2's newest location is on the steps, its exit count and
// flag go back to 0 and false and no phase is set.
TEST_F(StayCongestionTest, LeavingResetsTheCountAndExitRunClearsEntranceFlags) {
    Dataset ds;
    ds.data.kdu1_data.escalator_config.track_config.stay_config.duration_phase_i = 0;
    ds.tracks.push_back(person(1, {kInEntrance}));
    ds.tracks.push_back(person(2, {kInExit}));
    EntranceStayDetector entrance;
    ExitStayDetector exit;
    BaseAlarmData a;
    entrance.detect(ds.data, &a);
    EXPECT_TRUE(ds.tracks[0].m_is_entrance_stay);
    EXPECT_TRUE(ds.tracks[0].m_stay_is_in_entrance_region);
    EXPECT_FALSE(ds.tracks[1].m_is_entrance_stay);
    BaseAlarmData b;
    exit.detect(ds.data, &b);
    EXPECT_EQ(b.m_event_phase, ESCALATOR_EVENT_PHASE_EXIT_STAY_PHASE_I);
    EXPECT_FALSE(ds.tracks[0].m_is_entrance_stay);  // the exit type clears it too
    EXPECT_TRUE(ds.tracks[1].m_is_exit_stay);
    EXPECT_EQ(ds.tracks[0].m_stay_exit_occurance_times, 0);

    // Person 2 leaves the exit: count and flag go back.
    ds.tracks[1].m_kalman_location_history->push_back(kOnSteps);
    BaseAlarmData c;
    exit.detect(ds.data, &c);
    EXPECT_EQ(c.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
    EXPECT_EQ(ds.tracks[1].m_stay_exit_occurance_times, 0);
    EXPECT_FALSE(ds.tracks[1].m_is_exit_stay);
}

// Moving only sensor 1's entrance region far away still raises, because sensor 2's region still
// holds the location; only when both regions are moved does the phase stay unknown.
TEST_F(StayCongestionTest, EitherSensorsRegionCounts) {
    Dataset ds;
    ds.data.kdu1_data.escalator_config.track_config.stay_config.duration_phase_i = 0;
    ds.data.kdu1_data.escalator_config.escalator_region.entrance_region = region(1000, 1000, 10, 10);
    ds.tracks.push_back(person(1, {kInEntrance}));
    EntranceStayDetector entrance;
    BaseAlarmData a;
    entrance.detect(ds.data, &a);
    EXPECT_EQ(a.m_event_phase, ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_I);
    ds.data.kdu2_data.escalator_config.escalator_region.entrance_region = region(1000, 1000, 10, 10);
    BaseAlarmData b;
    entrance.detect(ds.data, &b);
    EXPECT_EQ(b.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
}

// Duration 2 gives a 20-frame window and ratio 0.5 needs more than 10 crowded frames; a person is
// a stayer only once its count exceeds 20, so fresh persons raise at frame 21 while a preset count
// of 100 raises at the 11th crowded frame. With a passenger count of 0 an empty list is crowded on
// its own, and a window of 0 frames never raises.
TEST_F(StayCongestionTest, CongestionNeedsStayersAndEnoughCrowdedFrames) {
    struct {
        const char* name;
        int persons;
        int preset_count;  // each person's count before the first frame
        int duration;
        int passenger_count;
        int allowed;
        double ratio;
        double confidence;
        int expected;
    } cases[] = {
        // frames 20, ratio 0.5: more than 10 crowded frames; stayers after 20 frames.
        {"three stayers, count 3, loss 1: frame 21", 3, 0, 2, 3, 1, 0.5, 0.95, 21},
        {"stayers from the start: the 11th crowded frame", 3, 100, 2, 3, 1, 0.5, 0.95, 11},
        {"two persons are not crowded for a count of 3", 2, 100, 2, 3, 1, 0.5, 0.95, 0},
        {"confidence at the threshold counts nobody", 3, 100, 2, 3, 1, 0.5, 0.5, 0},
        {"empty list, count 0: crowded test alone", 0, 0, 2, 0, 0, 0.5, 0.95, 11},
        {"empty list, count 3, loss 1", 0, 0, 2, 3, 1, 0.5, 0.95, 0},
        {"window of 0 frames never raises", 3, 100, 0, 3, 1, 0.5, 0.95, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        set_event("Congestion", "people_allowed_lose", tc.allowed);
        set_event("Congestion", "detection_duration_ratio", tc.ratio);
        Dataset ds;
        // Congestion settings are read from sensor 2's config here, while the stay tests set
        // sensor 1's.
        escalator_stack_config_t& stack = ds.data.kdu2_data.escalator_config.track_config.stack_config;
        stack.duration = tc.duration;
        stack.passenger_count_phase_i = tc.passenger_count;
        for (int i = 0; i < tc.persons; ++i) {
            ds.tracks.push_back(person(static_cast<uint32_t>(i + 1), {kInExit}, tc.confidence));
            // A preset count of 100 is already past the 20-frame stay limit, so every person is a
            // stayer from the first frame.
            ds.tracks.back().m_congestion_exit_occurance_times = tc.preset_count;
        }
        ExitCongestionDetector detector;
        EXPECT_EQ(first_detection(detector, ds, 40), tc.expected);
        // The window list never holds more than duration times 10 entries, and with duration 0 it
        // stays empty.
        EXPECT_LE(detector.m_people_in_region_list.size(), static_cast<size_t>(tc.duration * 10));
        if (tc.duration == 0) {
            EXPECT_TRUE(detector.m_people_in_region_list.empty());
        }
    }
}

// Duration 1 gives a window of 10 frames: after 15 frames each detector keeps only the newest 10
// head counts, 1 for the entrance and 0 for the exit, while the person's own entrance count keeps
// growing to 15.
TEST_F(StayCongestionTest, CongestionKeepsTheWindowAndItsOwnType) {
    Dataset ds;
    ds.data.kdu2_data.escalator_config.track_config.stack_config.duration = 1;
    ds.tracks.push_back(person(1, {kInEntrance}));
    EntranceCongestionDetector entrance;
    ExitCongestionDetector exit;
    // Both detectors run on the same data in every frame, and each keeps its own alarm type.
    for (int i = 0; i < 15; ++i) {
        BaseAlarmData a, b;
        entrance.detect(ds.data, &a);
        exit.detect(ds.data, &b);
        EXPECT_EQ(a.m_alarm_type, ESCALATOR_EVENT_TYPE_ENTRANCE_STACK);
        EXPECT_EQ(b.m_alarm_type, ESCALATOR_EVENT_TYPE_EXIT_STACK);
    }
    EXPECT_EQ(entrance.m_people_in_region_list, std::vector<int>(10, 1));
    EXPECT_EQ(exit.m_people_in_region_list, std::vector<int>(10, 0));
    EXPECT_EQ(ds.tracks[0].m_congestion_entrance_occurance_times, 15);
    EXPECT_TRUE(ds.tracks[0].m_congestion_is_in_entrance_region);
    EXPECT_FALSE(ds.tracks[0].m_congestion_is_in_exit_region);
}

}  // namespace
