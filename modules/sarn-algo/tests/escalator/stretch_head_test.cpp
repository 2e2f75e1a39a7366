// Stretched-head detector: the handrail lines, the head test, the path test and
// the examined locations.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "escalator/StretchHeadDetector.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

// Turns on the stretch-head log before each test, since several checks count its lines.
class StretchHeadTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        escalator_log_config_t switches;
        switches.open_stretch_head_log = true;
        escalator_init_log(switches);
    }
};

// Builds the two handrail lines from their end points; the left line bounds the smallest head y
// and the right line the largest.
stretch_head_region_t handrails(cv::Point l1, cv::Point l2, cv::Point r1, cv::Point r2) {
    stretch_head_region_t h;
    h.left_point1 = l1;
    h.left_point2 = l2;
    h.right_point1 = r1;
    h.right_point2 = r2;
    return h;
}

// Log texts written when a handrail line has equal x at both ends, so no slope can be taken.
const char kLeftAssertion[] = "expression:in_handrail_config.left_point2.x != in_handrail_config.left_point1.x";
const char kRightAssertion[] = "expression:in_handrail_config.right_point2.x != in_handrail_config.right_point1.x";

// get_min_y follows the left line and get_max_y the right one, and the offset from the first point
// is cut toward zero: at x 1 the right line's offset of -0.2 becomes 0 and gives 300, while at x
// 10 it is -2 and gives 298; lines extend past their ends, so x 2000 gives 300 and -100.
TEST_F(StretchHeadTest, LineHeightsCutTowardZeroAndEqualXGivesY1) {
    const stretch_head_region_t h = handrails({0, 100}, {1000, 200}, {0, 300}, {1000, 100});
    struct {
        int x;
        int min_y, max_y;
    } cases[] = {{500, 150, 200}, {-1, 100, 300}, {0, 100, 300}, {1, 100, 300}, {10, 101, 298},
                 {1000, 200, 100}, {2000, 300, -100}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.x);
        EXPECT_EQ(get_min_y(tc.x, h), tc.min_y);
        EXPECT_EQ(get_max_y(tc.x, h), tc.max_y);
    }
    // A line with equal x returns its first point's y for every x.
    const stretch_head_region_t equal = handrails({5, 7}, {5, 900}, {8, -3}, {8, 40});
    EXPECT_EQ(get_min_y(123, equal), 7);
    EXPECT_EQ(get_max_y(-123, equal), -3);
    // At the int limits the left line still gives its own end point's y.
    const stretch_head_region_t far = handrails({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {0, 0}, {1, 0});
    EXPECT_EQ(get_min_y(INT32_MAX, far), INT32_MAX);
}

// With the left line at y -50 and the right at 50, a head strictly beyond either line is
// stretched, one on a line is not, and each normal call writes `left` to say which side it was.
TEST_F(StretchHeadTest, HeadBeyondALineIsStretchedOnTheLineIsNot) {
    const stretch_head_region_t h = handrails({-300, -50}, {300, -50}, {-300, 50}, {300, 50});
    struct {
        double y;
        bool stretched, left;
    } cases[] = {{-50.5, true, true}, {-50, false, false}, {0, false, false}, {50, false, false}, {50.5, true, false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.y);
        ObjMeta p = person(1, {cv::Point3d(10.9, tc.y, 150)});
        // `left` starts at the opposite of the expected value, so the check proves the call wrote
        // it.
        bool left = !tc.left;
        EXPECT_EQ(is_head_stretch(h, p, left), tc.stretched);
        EXPECT_EQ(left, tc.left);
    }
    // For a line with equal x, both functions log that line's assertion once and return false,
    // leaving `left` as it was.
    for (const auto& equal : {handrails({1, -50}, {1, -40}, {-300, 50}, {300, 50}),
                              handrails({-300, -50}, {300, -50}, {2, 50}, {2, 60})}) {
        clear_log();
        ObjMeta p = person(1, {cv::Point3d(0, -100, 150)});
        bool left = true;
        EXPECT_FALSE(is_head_stretch(equal, p, left));
        EXPECT_TRUE(left);  // not written
        EXPECT_EQ(count_of(log(), equal.left_point1.x == 1 ? kLeftAssertion : kRightAssertion), 1u) << log();
        clear_log();
        EXPECT_FALSE(object_pass_location_x(0, equal, p));
        EXPECT_EQ(count_of(log(), equal.left_point1.x == 1 ? kLeftAssertion : kRightAssertion), 1u) << log();
    }
}

// The newest location must lie within 20 of the given x on either side: 80 and 120 pass, 79 and
// 121 do not, and a person with no locations never passes.
TEST_F(StretchHeadTest, PassingBandIsCentredAtTheGivenX) {
    const stretch_head_region_t h = handrails({-300, -50}, {300, -50}, {-300, 50}, {300, 50});
    struct {
        double location_x;
        bool passes;
    } cases[] = {{100, true}, {120, true}, {80, true}, {121, false}, {79, false}, {0, false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.location_x);
        ObjMeta p = person(1, {cv::Point3d(-200, 0, 150), cv::Point3d(tc.location_x, 49, 150)});
        EXPECT_EQ(object_pass_location_x(100, h, p), tc.passes);
    }
    EXPECT_FALSE(object_pass_location_x(100, h, person(1, {})));
}

// The region y -50 .. 50 is narrowed by 10 on each side; index 0, the oldest location, is never
// examined and more than five hits make the path valid, so seven inside count 6, six count 5, and
// of 200 locations with the six oldest inside only 5 count.
TEST_F(StretchHeadTest, PathIsValidWithMoreThanFiveOfTheNewestLocationsInTheNarrowedRegion) {
    const stretch_head_region_t h = handrails({-300, -50}, {300, -50}, {-300, 50}, {300, 50});
    const obj_track_region_t moving = region(0, 0, 100, 400);  // y -50 .. 50; narrowed -40 .. 40
    struct {
        const char* name;
        std::vector<cv::Point3d> locations;
        bool valid;
        int count;
    } cases[] = {
        {"7 inside: positions 6 .. 1 count 6", still(cv::Point3d(0, 40, 150), 7), true, 6},
        {"6 inside: only 5 can count", still(cv::Point3d(0, 40, 150), 6), false, 5},
        {"just outside the narrowed region", still(cv::Point3d(0, 41, 150), 20), false, 0},
        {"200 locations: the oldest is not examined",
         [] {
             // Six locations inside at the front, the oldest end, followed by 194 at y 45, outside
             // the narrowed region.
             std::vector<cv::Point3d> l = still(cv::Point3d(0, 45, 150), 194);
             std::vector<cv::Point3d> in = still(cv::Point3d(0, 0, 150), 6);
             l.insert(l.begin(), in.begin(), in.end());
             return l;
         }(),
         false, 5},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        clear_log();
        ObjMeta p = person(7, tc.locations);
        EXPECT_EQ(object_path_valid(h, moving, p), tc.valid);
        // Each call writes one log line with the hit count, whether the path is valid or not.
        EXPECT_EQ(log(), "object id:7, moving region detect count:" + std::to_string(tc.count) + "\n");
    }
}

// Only a person with more than 9 locations is examined, and then exactly its 9 newest, one log
// line each; a height of exactly 100 is no adult while 101 is, and a head on the handrail line
// does not raise.
TEST_F(StretchHeadTest, DetectorExaminesTheNineNewestLocationsOfAnAdult) {
    struct {
        const char* name;
        size_t locations;
        double height;
        double head_y;
        bool raised;
        size_t examined;
    } cases[] = {
        {"leaning adult", 10, 170, -60, true, 9},
        {"9 locations are not examined", 9, 170, -60, false, 0},
        {"relative height exactly 100 is no adult", 10, 100, -60, false, 9},
        {"head on the handrail line", 10, 170, -50, false, 9},
        {"leaning over the right handrail", 12, 101, 55, true, 9},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<ObjMeta> tracks{person(3, still(cv::Point3d(0, 0, tc.height), tc.locations))};
        // The head test uses m_Y, set apart from the locations, which all sit at y 0.
        tracks[0].m_Y = tc.head_y;
        std::vector<ObjMeta> strollers;
        escalator_detect_dataset_t ds(tracks, strollers);
        ds.escalator_config = escalator();
        StretchHeadDetector detector;
        BaseAlarmData alarm;
        clear_log();
        detector.detect(ds, &alarm);
        EXPECT_EQ(alarm.m_alarm_type, ESCALATOR_EVENT_TYPE_STRETCH_HEAD);
        EXPECT_EQ(alarm.m_event_phase,
                  tc.raised ? ESCALATOR_EVENT_PHASE_STRETCH_HEAD_PHASE_I : ESCALATOR_EVENT_PHASE_UNKNOWN);
        EXPECT_EQ(count_of(log(), ", current location:("), tc.examined) << log();
        EXPECT_EQ(count_of(log(), "found stretch head:\n"), tc.raised ? 1u : 0u);
        EXPECT_EQ(count_of(log(), "found stretch head:(1)\n"), tc.raised ? 1u : 0u);
        EXPECT_EQ(tracks[0].m_Y, tc.head_y);  // the caller's record is untouched
    }
}

// Setting left_point2.x to -300 gives the left line equal x at both ends, so each of the 9
// examined locations logs the assertion once and nothing is raised.
TEST_F(StretchHeadTest, EqualXHandrailsLogOncePerExaminedLocation) {
    std::vector<ObjMeta> tracks{person(3, still(cv::Point3d(0, 0, 170), 12))};
    tracks[0].m_Y = -60;
    std::vector<ObjMeta> strollers;
    escalator_detect_dataset_t ds(tracks, strollers);
    ds.escalator_config = escalator();
    ds.escalator_config.escalator_region.stretch_head_config.left_point2.x = -300;
    StretchHeadDetector detector;
    BaseAlarmData alarm;
    detector.detect(ds, &alarm);
    EXPECT_EQ(alarm.m_event_phase, ESCALATOR_EVENT_PHASE_UNKNOWN);
    EXPECT_EQ(count_of(log(), kLeftAssertion), 9u);
}

// Each logged coordinate is cut to its whole-number part: -12.9, 3.99 and 150.7 show as -12, 3 and
// 150.
TEST_F(StretchHeadTest, LineLogShowsWholeNumberParts) {
    std::vector<ObjMeta> tracks{person(4, still(cv::Point3d(0, 0, 150.7), 10))};
    tracks[0].m_X = -12.9;
    tracks[0].m_Y = 3.99;
    std::vector<ObjMeta> strollers;
    escalator_detect_dataset_t ds(tracks, strollers);
    ds.escalator_config = escalator();
    StretchHeadDetector detector;
    BaseAlarmData alarm;
    detector.detect(ds, &alarm);
    EXPECT_NE(log().find("object id:4, current location:(-12,3,150), is_in_moving_area:true, head_is_stretch:false, "
                         "object_is_adult:true, object_path_is_valid:true\n"),
              std::string::npos)
        << log();
}

}  // namespace
