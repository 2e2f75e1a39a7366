// Passenger statistics: the counting band, both sensors and the recent numbers.

#include <vector>

#include <gtest/gtest.h>

#include "escalator/PassengerStatistics.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

class StatisticsTest : public EventTest {};

// Builds person `no` walking a straight path of n locations from from_x to to_x at y 0 and height
// 150, then replaces its sensor source history with `sources`, so each case alone decides which
// sensors saw it.
ObjMeta rider(uint32_t no, double from_x, double to_x, size_t n, std::vector<object_sourct_t> sources) {
    ObjMeta p = person(no, path(cv::Point3d(from_x, 0, 150), cv::Point3d(to_x, 0, 150), n));
    p.m_object_source_history->assign(sources.begin(), sources.end());
    return p;
}

// With the band at 100 .. 300, a path counts only when it starts and ends outside the band on
// opposite sides, has more than 10 locations and was seen by both sensors; ending exactly at 300
// is not beyond the band, and twelve KDU1 entries alone never set the both-sensors flag.
TEST_F(StatisticsTest, CountsAPathAcrossTheBandSeenByBothSensors) {
    const std::vector<object_sourct_t> both{OBJECT_SOURCE_KDU1, OBJECT_SOURCE_KDU1, OBJECT_SOURCE_KDU2};
    struct {
        const char* name;
        double from_x, to_x;
        size_t n;
        std::vector<object_sourct_t> sources;
        int counted;
        bool in_both;
    } cases[] = {
        {"12 locations 50 .. 350", 50, 350, 12, both, 1, true},
        {"10 locations are too few", 50, 350, 10, both, 0, true},
        {"11 locations", 50, 350, 11, both, 1, true},
        {"starting inside the band", 150, 350, 12, both, 0, true},
        {"ending on the band's end", 50, 300, 12, both, 0, true},
        {"the other way", 350, 50, 12, both, 1, true},
        {"sensor 1 alone", 50, 350, 12, std::vector<object_sourct_t>(12, OBJECT_SOURCE_KDU1), 0, false},
        {"both at once", 50, 350, 12, {OBJECT_SOURCE_BOTH}, 1, true},
        {"no source", 50, 350, 12, {}, 0, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh PassengerStatistics per case, so numbers remembered in one case cannot keep
        // another case from being counted.
        PassengerStatistics statistics;
        const escalator_config_t config = escalator();  // band 100 .. 300
        std::vector<ObjMeta> persons{rider(5, tc.from_x, tc.to_x, tc.n, tc.sources)};
        EXPECT_EQ(statistics.summary(config, persons), tc.counted);
        EXPECT_EQ(persons[0].m_pf_object_in_both_kdu, tc.in_both);
        EXPECT_EQ(persons[0].m_pf_tracking_line_length_valid, tc.n > 10);
        EXPECT_DOUBLE_EQ(persons[0].m_pf_min_location, std::min(tc.from_x, tc.to_x));
        EXPECT_DOUBLE_EQ(persons[0].m_pf_max_location, std::max(tc.from_x, tc.to_x));
        // The same number is not counted again.
        EXPECT_EQ(statistics.summary(config, persons), tc.counted);
        // After the second call a counted person is no longer marked new, while one that was never
        // counted stays new.
        EXPECT_EQ(persons[0].m_pf_is_new_object, tc.counted == 0);
    }
}

// Checks the ±1000 starting values for an empty path and that the recent-number list holds 100
// entries: with 101 riders number 1 drops out, so feeding numbers 1 and 2 again adds only number 1
// and the total goes from 101 to 102.
TEST_F(StatisticsTest, NoLocationsAndTheRecentNumbersForgetTheOldest) {
    PassengerStatistics statistics;
    const escalator_config_t config = escalator();
    std::vector<ObjMeta> empty{person(1, {})};
    empty[0].m_object_source_history->push_back(OBJECT_SOURCE_BOTH);
    EXPECT_EQ(statistics.summary(config, empty), 0);
    // With no locations the minimum and maximum keep their starting values 1000 and -1000, and the
    // person is not counted even though both sensors saw it.
    EXPECT_EQ(empty[0].m_pf_min_location, 1000);
    EXPECT_EQ(empty[0].m_pf_max_location, -1000);

    std::vector<ObjMeta> riders;
    for (uint32_t no = 1; no <= 101; ++no) {
        riders.push_back(rider(no, 50, 350, 12, {OBJECT_SOURCE_BOTH}));
    }
    // Each of the 101 distinct numbers is counted once in this single call, and the total carries
    // over into later calls.
    EXPECT_EQ(statistics.summary(config, riders), 101);
    EXPECT_EQ(statistics.m_recent_id_list.size(), 100u);
    EXPECT_EQ(statistics.m_recent_id_list.front(), 2u);
    std::vector<ObjMeta> again{riders[0], riders[1]};
    EXPECT_EQ(statistics.summary(config, again), 102);  // number 1 was forgotten, 2 was not
}

}  // namespace
