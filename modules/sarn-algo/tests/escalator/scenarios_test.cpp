// Scripted passengers through the tracker: each scenario raises its detector's
// event in the expected frame, and a sequencer fed with the alarms hands out START
// and, once the alarms stop, FINISH.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/utils.h"
#include "escalator/BabyStrollerDetector.h"
#include "escalator/CongestionDetector.h"
#include "escalator/EscalatorEventSequence.h"
#include "escalator/PassengerStatistics.h"
#include "escalator/RetrogradeDetector.h"
#include "escalator/StayDetector.h"
#include "escalator/StretchHeadDetector.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

class ScenarioTest : public EventTest {};

// Frames (1-based) with the event, the sequencer's START and FINISH frames for it.
struct outcome_t {
    std::vector<int> raised;
    int started = 0;
    int finished = 0;
};

// Runs `frames` frames: `frame` moves the persons and runs one detector into the
// alarm; the alarm goes to a sequencer when its phase is set.
outcome_t run(int frames, const std::function<void(int, BaseAlarmData&)>& frame) {
    outcome_t o;
    EscalatorEventSequence sequencer(10, escalator().track_config.sequence_config);
    std::vector<escalator_unsafe_event_t> out;
    for (int f = 1; f <= frames; ++f) {
        BaseAlarmData alarm;
        frame(f, alarm);
        std::vector<BaseAlarmData> alarms;
        if (alarm.m_event_phase != ESCALATOR_EVENT_PHASE_UNKNOWN) {
            o.raised.push_back(f);
            alarms.push_back(alarm);
        }
        sequencer.sequence(f, alarms, out);
        for (const escalator_unsafe_event_t& e : out) {
            EXPECT_EQ(e.type, alarm.m_alarm_type);
            if (e.status == ESCALATOR_EVENT_STATUS_START && o.started == 0) {
                o.started = f;
            }
            if (e.status == ESCALATOR_EVENT_STATUS_FINISH && o.finished == 0) {
                o.finished = f;
            }
        }
    }
    return o;
}

void expect_event_life(const outcome_t& o, int first_expected) {
    ASSERT_FALSE(o.raised.empty());
    EXPECT_EQ(o.raised.front(), first_expected);
    EXPECT_EQ(o.started, first_expected);
    EXPECT_EQ(o.finished, o.raised.back() + 10);  // miss limit 10 frames
}

// The first frame from which the person's stable confidence stays above 0.5.
int credible_from(const std::vector<double>& stable) {
    int from = 0;
    for (size_t i = 0; i < stable.size(); ++i) {
        if (stable[i] > 0.5) {
            if (from == 0) {
                from = static_cast<int>(i + 1);
            }
        } else {
            from = 0;
        }
    }
    return from;
}

TEST_F(ScenarioTest, PersonStandingInTheEntranceRaisesEntranceStay) {
    Script script;
    script.add(still(cv::Point3d(-250, 0, 150), 60));
    Dataset ds;
    EntranceStayDetector detector;
    std::vector<double> stable;
    const outcome_t o = run(90, [&](int, BaseAlarmData& alarm) {
        script.step(ds.tracks);
        stable.push_back(ds.tracks.empty() ? 0 : ds.tracks[0].m_confidence_stable);
        detector.detect(ds.data, &alarm);
    });
    // Credible and inside for duration x fps + 1 = 21 frames.
    expect_event_life(o, credible_from(std::vector<double>(stable.begin(), stable.begin() + 40)) + 20);
}

TEST_F(ScenarioTest, ThreePersonsStayingAtTheExitRaiseExitCongestion) {
    Script script;
    for (double y : {-35.0, 0.0, 35.0}) {
        script.add(still(cv::Point3d(250, y, 150), 60));
    }
    Dataset ds;
    ExitCongestionDetector detector;
    std::vector<double> stable;
    const outcome_t o = run(100, [&](int, BaseAlarmData& alarm) {
        script.step(ds.tracks);
        double lowest = ds.tracks.size() == 3 ? 1.0 : 0.0;
        for (const ObjMeta& p : ds.tracks) {
            lowest = std::min(lowest, p.m_confidence_stable);
        }
        stable.push_back(lowest);
        detector.detect(ds.data, &alarm);
    });
    // All three stayed more than 20 frames; the window is crowded by then.
    expect_event_life(o, credible_from(std::vector<double>(stable.begin(), stable.begin() + 40)) + 20);
}

TEST_F(ScenarioTest, WalkerAgainstAnUpRunningEscalatorRaisesWrongDirection) {
    Script script;
    script.add(path(cv::Point3d(150, 0, 150), cv::Point3d(-150, 0, 150), 61));  // -50 per second
    Dataset ds;
    RetrogradeDetector detector;
    const outcome_t o = run(90, [&](int, BaseAlarmData& alarm) {
        script.step(ds.tracks);
        detector.detect(ds.data, &alarm);
    });
    ASSERT_FALSE(o.raised.empty());
    // Frame 11 is the first with 11 locations; the fourth wrong-way frame from
    // there is frame 14 at the earliest.
    EXPECT_GE(o.raised.front(), 14);
    EXPECT_LE(o.raised.front(), 25);
    EXPECT_EQ(o.started, o.raised.front());
    EXPECT_EQ(o.finished, o.raised.back() + 10);
}

TEST_F(ScenarioTest, AdultLeaningPastTheLeftHandrailRaisesStretchHead) {
    Script script;
    // Standing, then leaning out 5 further per frame (within the tracker's gate) to
    // 70 across, holding, and back.
    std::vector<cv::Point3d> positions = still(cv::Point3d(0, 0, 170), 15);
    const std::vector<cv::Point3d> out = path(cv::Point3d(0, -5, 170), cv::Point3d(0, -70, 170), 14);
    positions.insert(positions.end(), out.begin(), out.end());
    positions.insert(positions.end(), 10, cv::Point3d(0, -70, 170));
    positions.insert(positions.end(), out.rbegin(), out.rend());
    positions.insert(positions.end(), 15, cv::Point3d(0, 0, 170));
    script.add(positions);
    std::vector<ObjMeta> tracks;
    std::vector<ObjMeta> strollers;
    escalator_detect_dataset_t ds(tracks, strollers);
    ds.escalator_config = escalator();
    StretchHeadDetector detector;
    int first_outside = 0;
    escalator_log_config_t switches;
    switches.open_stretch_head_log = true;
    escalator_init_log(switches);
    const outcome_t o = run(90, [&](int f, BaseAlarmData& alarm) {
        script.step(tracks);
        if (first_outside == 0 && !tracks.empty() && tracks[0].m_Y < -50) {
            first_outside = f;
        }
        detector.detect(ds, &alarm);
    });
    ASSERT_NE(first_outside, 0);
    expect_event_life(o, first_outside);
    EXPECT_NE(log().find("found stretch head:\n"), std::string::npos);
}

TEST_F(ScenarioTest, StrollersInsideTheRegionRaiseBabyStroller) {
    Dataset ds;
    std::vector<cv::Point2d> polygon;
    ASSERT_TRUE(ds.world1.transformer.world_region_to_image_region(
        obj_track_region_to_cv_rect(ds.data.kdu1_data.escalator_config.escalator_region.babystroller_region),
        ds.data.kdu1_data.escalator_config.core_config, 60, polygon));
    const cv::Point2d in = (polygon[0] + polygon[2]) * 0.5;
    BabyStrollerDetector detector;
    const outcome_t o = run(80, [&](int f, BaseAlarmData& alarm) {
        ds.strollers.assign(2, {});
        ds.strollers[1].push_back(stroller(-500, -500, 0.9));  // outside, every frame
        if (f <= 25) {
            ds.strollers[0].push_back(stroller(in.x, in.y, 0.9));
        }
        detector.detect(ds.data, &alarm);
    });
    // From frame 21 while 5 of the newest 20 frames had one: up to frame 40.
    expect_event_life(o, 21);
    EXPECT_EQ(o.raised.back(), 40);
}

TEST_F(ScenarioTest, PassengerCrossingTheBandSeenBySensorsOneAndTwoIsCountedOnce) {
    // x 50 .. 350 in 31 frames; sensor 1 sees the first 16, sensor 2 the rest.
    Script script;
    std::vector<object_sourct_t> sources(16, OBJECT_SOURCE_KDU1);
    sources.insert(sources.end(), 15, OBJECT_SOURCE_KDU2);
    script.add(path(cv::Point3d(50, 0, 150), cv::Point3d(350, 0, 150), 31), sources);
    PassengerStatistics statistics;
    const escalator_config_t config = escalator();  // band 100 .. 300
    std::vector<ObjMeta> tracks;
    int counted_at = 0;
    int beyond_at = 0;
    for (int f = 1; f <= 40; ++f) {
        script.step(tracks);
        if (statistics.summary(config, tracks) == 1 && counted_at == 0) {
            counted_at = f;
        }
        if (beyond_at == 0 && !tracks.empty() && tracks[0].m_pf_max_location > 300) {
            beyond_at = f;
        }
    }
    ASSERT_NE(beyond_at, 0);
    EXPECT_EQ(counted_at, beyond_at);
    EXPECT_EQ(statistics.m_summary, 1);
    EXPECT_EQ(statistics.m_recent_id_list, std::vector<uint32_t>{1});
}

}  // namespace
