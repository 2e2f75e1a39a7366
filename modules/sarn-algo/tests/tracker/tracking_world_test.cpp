// World tracker on a hand-written configuration: the gate table and its boundary, the
// cost bonus of young lines, the gate level of missing lines, the drop rules, ids, and
// the height, confidence and speed histories.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tracker/tracker_json.h"
#include "track/tracking/TrackingWorld.h"

namespace {

// Drives TrackingWorld frame by frame on a hand-written Tracking config. step runs match_v2 to
// fill one cost per line and object pair, then track_v2 to match, extend, create or drop lines in
// the caller's vector. The tests read the gate table, the costs, each line's match_range_level and
// the per-frame FEATURE histories. They also call calc_height, calc_conf, calc_speed,
// update_timestamp and specific directly on records made by new_tracking_line_record. The next
// line id and the sequence ratios belong to each TrackingWorld, so most cases build a fresh one.
Json::Value config(int loss_length = 3, int loss_init = 1, double conf_tracked = 0.0, double conf_loss = -1.0) {
    Json::Value c;
    Json::Value& t = c["Tracking"];
    t["distance_cost_sigmoid_factor"] = -0.05;
    t["appearance_cost_sigmoid_factor"] = -5.0;
    t["cost_weight"] = 0.8;
    t["tracking_conf_scale_count"] = 10;
    t["tracking_conf_scale_height_max"] = 150;
    t["tracking_conf_scale_height_min"] = 50;
    t["tracking_loss_length_init"] = loss_init;
    t["tracking_loss_length_loss"] = loss_length;
    t["tracking_loss_conf_threshold_tracked"] = conf_tracked;
    t["tracking_loss_conf_threshold_loss"] = conf_loss;
    // These are the gate windows per axis at level 0 and at level loss length minus 1. The levels
    // in between step linearly, and one extra level continues past the maximum.
    t["tracking_world_distance_min_threshold"] = json_array({30, 30, 40});
    t["tracking_world_distance_max_threshold"] = json_array({80, 80, 60});
    t["fps"] = 20;
    t["escalator_speed"] = 50;
    t["escalator_direction"] = 1;
    t["escalator_part"] = 1;
    t["height_mean_point"] = 5;
    t["speed_mean_point"] = 5;
    t["speed_int_start_location"] = 0;
    t["speed_hysteresis_threshold"] = 10;
    t["KalmanFilter"] = still_kalman_node();
    t["tracking_clear_delta_sq"] = 20;
    return c;
}

// Returns five 8-bin float histograms. All five share one buffer, because copying a cv::Mat copies
// only its header.
std::vector<cv::Mat> appearance(float value = 0.125f) {
    return std::vector<cv::Mat>(5, cv::Mat(8, 1, CV_32F, cv::Scalar(value)));
}

// prob and conf both take conf, and the relative and absolute locations are equal, so each test
// sets one position per object.
obj_extract_data_t object_at(double x, double y, double z, double conf = 0.9) {
    obj_extract_data_t o;
    o.label = 1;
    o.prob = conf;
    o.conf = conf;
    o.source = 1;
    o.world_relative_location = cv::Point3d(x, y, z);
    o.world_absolute_location = cv::Point3d(x, y, z);
    o.appearance = appearance();
    o.hash = "h";
    return o;
}

// One frame: match and track.
std::vector<double> step(TrackingWorld& world, std::vector<obj_tracking_result_t>& lines,
                         const std::vector<obj_extract_data_t>& objects, int sequence = 0) {
    // cost receives one entry per existing line and object pair. It stays empty while no line
    // exists and holds -1 for a pair outside the gate.
    std::vector<double> cost;
    obj_tracking_cost_specific_t specific;
    world.match_v2(lines, objects, cost, specific);
    std::vector<obj_tracking_result_t> reduced;
    // The same sequence number goes into both sequence arguments, and the reduced output is
    // discarded because the tests inspect lines directly.
    world.track_v2(cost, 0, sequence, sequence, lines, reduced);
    return cost;
}

class TrackingWorldTest : public LogCaptureTest {};

TEST_F(TrackingWorldTest, GateTableForALossLengthOfThree) {
    TrackingWorld world(config());
    // With min {30, 30, 40}, max {80, 80, 60} and a loss length of 3, each level adds (80 - 30) /
    // 2 = 25 in x and y and (60 - 40) / 2 = 10 in z. That gives four rows, the last one past the
    // maximum.
    const std::vector<std::vector<double>> expected = {
        {30, 30, 40}, {55, 55, 50}, {80, 80, 60}, {105, 105, 70}};
    EXPECT_EQ(world.match_range_list(), expected);
}

TEST_F(TrackingWorldTest, GateBoundaryIsNotAdmitted) {
    struct Case {
        const char* name;
        cv::Point3d object;
        bool admitted;
    };
    // A line one frame old uses level 0, {30, 30, 40}. A difference equal to the window yields
    // cost -1 on every axis, and z 210 is exactly 40 above 170.
    const Case cases[] = {
        {"x difference equal to the window", {30, 0, 170}, false},
        {"x just inside", {29.99, 0, 170}, true},
        {"y difference equal to the window", {0, -30, 170}, false},
        {"z difference equal to the window", {0, 0, 210}, false},
        {"z just inside", {0, 0, 209.99}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingWorld world(config());
        std::vector<obj_tracking_result_t> lines;
        step(world, lines, {object_at(0, 0, 170)});
        ASSERT_EQ(lines.size(), 1u);
        const std::vector<double> cost = step(world, lines, {object_at(c.object.x, c.object.y, c.object.z)});
        ASSERT_EQ(cost.size(), 1u);
        EXPECT_EQ(cost[0] != -1.0, c.admitted) << cost[0];
    }
}

TEST_F(TrackingWorldTest, YoungLinesPayABonusAndLoseToEstablishedOnes) {
    TrackingWorld world(config());
    std::vector<obj_tracking_result_t> lines;
    // Line 0 established over five frames at (0, 0); line 1 new at (20, 0).
    for (int i = 0; i < 5; ++i) {
        step(world, lines, {object_at(0, 0, 170)});
    }
    step(world, lines, {object_at(0, 0, 170), object_at(20, 0, 170)});
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].BASE.length.valid, 6);
    ASSERT_EQ(lines[1].BASE.length.valid, 1);
    // An object at (15, 0): nearer the young line, whose cost carries 1.0 more.
    const std::vector<double> cost = step(world, lines, {object_at(15, 0, 170)});
    ASSERT_EQ(cost.size(), 2u);
    EXPECT_GT(cost[1], 1.0);
    EXPECT_LT(cost[0], cost[1]);
    EXPECT_LT(cost[1] - 1.0, cost[0]);  // without the bonus the young line would win
    EXPECT_EQ(lines[0].FEATURE.tracking_type.back(), 1);
    EXPECT_EQ(lines[1].FEATURE.tracking_type.back(), 2);
    // The bonus steps down by 0.25 per valid frame: the same place at valid 1 .. 5.
    TrackingWorld fresh(config());
    std::vector<obj_tracking_result_t> one;
    std::vector<double> costs;
    // The first frame only creates the line and yields no cost, so six frames give costs at valid
    // lengths 1 to 5 for an object at the same place.
    for (int i = 0; i < 6; ++i) {
        const std::vector<double> c = step(fresh, one, {object_at(0, 0, 170)});
        if (!c.empty()) {
            costs.push_back(c[0]);
        }
    }
    ASSERT_EQ(costs.size(), 5u);
    for (int v = 1; v < 5; ++v) {
        EXPECT_NEAR(costs[v - 1] - costs[v], 0.25, 1e-9) << "valid " << v;
    }
}

TEST_F(TrackingWorldTest, MissingLinesWidenTheirGateAndAreDropped) {
    struct Case {
        const char* name;
        int loss_length;
        int loss_init;
        std::vector<bool> present;         // frames after the first, object present or not
        std::vector<int> levels;           // match_range_level after each frame, -1 once dropped
    };
    // The level rises by one per missed frame and falls by one per found frame, down to 0. A line
    // is dropped when a miss would bring its level to the loss length. A line whose valid length
    // is below tracking_loss_length_init is dropped at its first miss.
    const Case cases[] = {
        {"two missing then found", 3, 1, {false, false, true, true, true}, {0, 1, 2, 1, 0, 0}},
        {"loss length 3: dropped at the third missing frame", 3, 1, {false, false, false}, {0, 1, 2, -1}},
        {"shorter than the init length: dropped at once", 3, 2, {false}, {0, -1}},
        {"loss length 2", 2, 1, {false, false}, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingWorld world(config(c.loss_length, c.loss_init));
        std::vector<obj_tracking_result_t> lines;
        step(world, lines, {object_at(0, 0, 170)});
        std::vector<int> levels = {lines.at(0).FEATURE.match_range_level.back()};
        for (bool present : c.present) {
            step(world, lines, present ? std::vector<obj_extract_data_t>{object_at(1, 0, 170)}
                                       : std::vector<obj_extract_data_t>{});
            levels.push_back(lines.empty() ? -1 : lines[0].FEATURE.match_range_level.back());
        }
        EXPECT_EQ(levels, c.levels);
    }
}

TEST_F(TrackingWorldTest, LinesBornInAFrameSurviveItAndIdsAreNeverReused) {
    // Matched lines below a stable confidence of 0.5 are dropped, new ones never.
    TrackingWorld world(config(3, 1, 0.5));
    TrackingWorld luggage(config(3, 1, 0.5));
    std::vector<obj_tracking_result_t> lines;
    step(world, lines, {object_at(0, 0, 170, 0.0)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].BASE.id, 0);
    EXPECT_DOUBLE_EQ(lines[0].FEATURE.conf.stable.back(), 0.1);  // a value 0 counts in the first bin
    step(world, lines, {object_at(0, 0, 170, 0.0)});
    // The line born in the first frame survived that frame and was removed at its first match,
    // when its stable confidence of 0.1 was below 0.5.
    EXPECT_TRUE(lines.empty());
    step(world, lines, {object_at(0, 0, 170)});
    ASSERT_EQ(lines.size(), 1u);
    // The id counter has moved past the dropped line's 0, while the separate luggage world starts
    // again from 0.
    EXPECT_EQ(lines[0].BASE.id, 1);
    std::vector<obj_tracking_result_t> bags;
    step(luggage, bags, {object_at(0, 0, 40)});
    EXPECT_EQ(bags.at(0).BASE.id, 0);
}

TEST_F(TrackingWorldTest, LineWithoutHistogramsNeverWins) {
    TrackingWorld world(config());
    std::vector<obj_tracking_result_t> lines;
    obj_extract_data_t bare = object_at(0, 0, 170);
    bare.appearance.clear();
    step(world, lines, {bare});
    const std::vector<double> cost = step(world, lines, {object_at(0, 0, 170)});
    ASSERT_EQ(cost.size(), 1u);
    // A NaN cost never wins, so the line without histograms is missed (type 2) and the object
    // opens a new line with type 0.
    EXPECT_TRUE(std::isnan(cost[0]));
    ASSERT_EQ(lines.size(), 2u);  // the object started a line of its own
    EXPECT_EQ(lines[0].FEATURE.tracking_type.back(), 2);
    EXPECT_EQ(lines[1].FEATURE.tracking_type.back(), 0);
}

TEST_F(TrackingWorldTest, MissingFrameRepeatsTheLastValues) {
    TrackingWorld world(config());
    std::vector<obj_tracking_result_t> lines;
    obj_extract_data_t o = object_at(10, 5, 170);
    o.box = {1, 2, 3, 4};
    o.rect = {1, 2, 3, 4};
    step(world, lines, {o});
    // An empty frame extends every history of the line by one entry.
    step(world, lines, {});
    const obj_tracking_feature_t& f = lines.at(0).FEATURE;
    EXPECT_EQ(f.box.back(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(f.rect.back().x_max, 3);
    EXPECT_EQ(f.location.world_rel.back(), cv::Point3d(10, 5, 170));
    EXPECT_EQ(f.appearance.back().size(), 5u);
    // The hash and the measured confidence are not repeated: the missed frame gets an empty hash
    // and confidence 0, and its corrected position equals the first prediction.
    EXPECT_EQ(lines[0].BASE.hash.back(), "");
    EXPECT_EQ(f.conf.val.back(), 0.0);
    EXPECT_EQ(f.location.kf_corr.back(), f.location.kf_pred[0]);
    // The total length counts every frame, while the valid length counts only frames with an
    // object.
    EXPECT_EQ(lines[0].BASE.length.total, 2);
    EXPECT_EQ(lines[0].BASE.length.valid, 1);
}

TEST_F(TrackingWorldTest, HeightConfidenceAndSpeedHistories) {
    TrackingWorld world(config());
    struct HeightCase {
        std::vector<double> val;
        double stable;
    };
    // The expectations fit 40 height bins of width 5 from 0 to 200, with the stable height taken
    // as the mean upper edge of the fullest bins. 172.3 falls in 170 to 175 and gives 175. 175
    // opens the next bin and gives 180. Values outside the range are not counted.
    const HeightCase heights[] = {
        {{172.3}, 175},
        {{175}, 180},
        {{168, 178}, 175},       // two fullest bins, upper edges 170 and 180
        {{-5, 250}, 102.5},      // nothing counted: all 40 bins tie
    };
    for (const HeightCase& c : heights) {
        obj_tracking_result_t line = new_tracking_line_record();
        line.FEATURE.tracking_type = {0};
        for (double z : c.val) {
            line.FEATURE.height.raw = {};
            double h = z;
            // One value per call; the window mean is the value itself for a fresh raw list.
            world.calc_height(line, h);
        }
        EXPECT_DOUBLE_EQ(line.FEATURE.height.stable.back(), c.stable) << c.val[0];
    }
    // Stable confidence: entries 0.45 then 0 give 0.5 x 0.5 + 0.5 x 0.1.
    obj_tracking_result_t line = new_tracking_line_record();
    line.BASE.length.valid = 20;
    double c1 = 0.45, c2 = 0.0;
    // With 10 confidence bins, 0.45 lands in the bin ending at 0.5 and 0 in the one ending at 0.1.
    // The tie between them averages to 0.3, the same mean-of-upper-edges rule the heights follow.
    world.calc_conf(line, c1);
    EXPECT_DOUBLE_EQ(line.FEATURE.conf.stable.back(), 0.5);
    world.calc_conf(line, c2);
    EXPECT_NEAR(line.FEATURE.conf.stable.back(), 0.3, 1e-12);
    // A first frame below the minimum scale height: scale 0.3.
    obj_tracking_result_t young = new_tracking_line_record();
    young.BASE.length.valid = 1;
    // Height 40 is below the minimum scale height of 50. The measured confidence 0.8 is multiplied
    // by the resulting scale, giving 0.24.
    young.FEATURE.height.val = {40};
    double c3 = 0.8;
    world.calc_conf(young, c3);
    EXPECT_DOUBLE_EQ(young.FEATURE.conf.scale.back(), 0.3);
    EXPECT_DOUBLE_EQ(young.FEATURE.conf.val.back(), 0.3 * 0.8);

    // Speed: a first frame is still; |rel.x| equal to the hysteresis 10 is kept.
    struct SpeedCase {
        double dx;  // per frame, x > 0 (escalator part 1: no escalator speed taken off)
        double rel_x;
    };
    // At fps 20, dx 0.5 is 10 per second, equal to the hysteresis, and is kept. 0.49 gives 9.8,
    // below the hysteresis, and is zeroed.
    for (const SpeedCase& c : {SpeedCase{0.5, 10.0}, SpeedCase{0.49, 0.0}}) {
        obj_tracking_result_t l = new_tracking_line_record();
        l.FEATURE.source = {1};
        l.FEATURE.height.val = {170, 170};
        l.FEATURE.location.kf_corr = {{100, 0}};
        // A total length of 1 with a single corrected position is a first frame, whose raw speed
        // is zero.
        l.BASE.length.total = 1;
        world.calc_speed(l);
        EXPECT_EQ(l.FEATURE.speed.raw.back(), cv::Point3d(0, 0, 0));
        l.FEATURE.location.kf_corr.push_back({100 + c.dx, 0});
        l.BASE.length.total = 2;
        l.FEATURE.speed.raw.clear();
        world.calc_speed(l);
        EXPECT_NEAR(l.FEATURE.speed.rel.back().x, c.rel_x, 1e-9);
        EXPECT_LE(l.FEATURE.speed.rel_int.back(), 0.0);
    }
}

// The speed ratios follow the sequence steps of update_timestamp; a step in which no time
// passed (the same number again, or one that went back) keeps the ratio it had, so that
// no speed is divided by zero.
TEST_F(TrackingWorldTest, SpeedRatiosOfSequenceSteps) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> sequences;  // the two sensors' numbers per call
        double ratio[3];                             // by the line's source 1, 2 and 0
    };
    // Each ratio divides the per-frame speed, so ratio 2 turns 1.5 x 20 = 30 into 15. Sources 1
    // and 2 follow the steps of the first and second sensor number. Source 0 has its own column in
    // each row.
    const Row rows[] = {
        {"no call", {}, {1, 1, 1}},
        {"first call only", {{7, 7}}, {1, 1, 1}},
        {"steps of one", {{1, 1}, {2, 2}}, {1, 1, 1}},
        {"steps of two and one", {{1, 1}, {3, 2}}, {2, 1, 2}},
        {"the same numbers again", {{5, 5}, {5, 5}}, {1, 1, 1}},
        {"the same numbers after steps of two", {{1, 1}, {3, 3}, {3, 3}}, {2, 2, 3}},
        {"one sensor only", {{1, 0}, {2, 0}}, {1, 1, 1}},
        {"one sensor only, steps of three", {{1, 0}, {4, 0}, {7, 0}}, {3, 1, 3}},
        {"numbers that go back", {{5, 5}, {3, 3}}, {1, 1, 1}},
        {"back on one sensor after a step of two", {{1, 1}, {3, 3}, {5, 2}}, {2, 2, 3}},
        {"a gap beyond the clearing limit", {{1, 1}, {3, 2}, {40, 40}}, {1, 1, 1}},
    };
    const double dx = 1.5;  // per frame; escalator part 1 and direction 1: no speed taken off
    // With tracking_clear_delta_sq at 20, steps of 37 and 38 in the last row set all three ratios
    // back to 1.
    for (const Row& row : rows) {
        TrackingWorld world(config());
        std::vector<obj_tracking_result_t> lines;
        for (std::pair<int, int> s : row.sequences) {
            world.update_timestamp(lines, s.first, s.second);
        }
        const int sources[] = {1, 2, 0};
        for (int i = 0; i < 3; ++i) {
            obj_tracking_result_t l = new_tracking_line_record();
            l.FEATURE.source = {sources[i]};
            l.FEATURE.height.val = {170, 170};
            // Two corrected positions 1.5 apart in x, with a total length of 2, give calc_speed a
            // per-frame shift of 1.5 to scale.
            l.FEATURE.location.kf_corr = {{100, 0}, {100 + dx, 0}};
            l.BASE.length.total = 2;
            world.calc_speed(l);
            const cv::Point3d speed = l.FEATURE.speed.abs.back();
            EXPECT_TRUE(std::isfinite(speed.x) && std::isfinite(speed.y) && std::isfinite(speed.z))
                << row.name << ", source " << sources[i];
            // The expected speed is 1.5 x fps 20 / ratio; for example, ratio 3 gives 10.
            EXPECT_DOUBLE_EQ(speed.x, dx * 20 / row.ratio[i]) << row.name << ", source " << sources[i];
        }
    }
}

TEST_F(TrackingWorldTest, ReducedLinesHoldTheLastEntries) {
    TrackingWorld world(config());
    std::vector<obj_tracking_result_t> lines;
    step(world, lines, {object_at(0, 0, 170)});
    step(world, lines, {object_at(1, 0, 171)});
    lines[0].EVENT.POST_PROCESS.height.val = {160, 165};
    std::vector<obj_tracking_result_t> heads, bags;
    // specific copies each line into the output and trims its histories. The box and the
    // post-processed height keep only their last entry, while rel_int here keeps both frames. Only
    // "buggage" keeps the raw post-processed height, holding the last raw 171.
    TrackingWorld::specific(lines, heads, "head");
    TrackingWorld::specific(lines, bags, "buggage");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].FEATURE.box.size(), 1u);
    EXPECT_EQ(heads[0].FEATURE.speed.rel_int.size(), 2u);
    EXPECT_EQ(heads[0].EVENT.POST_PROCESS.height.val, (std::vector<double>{165}));
    EXPECT_TRUE(heads[0].EVENT.POST_PROCESS.height.raw.empty());
    EXPECT_EQ(bags[0].EVENT.POST_PROCESS.height.raw, (std::vector<double>{171}));
    // The copies also clear the Kalman flag and change BabyStroller.enable from the source line's
    // value.
    EXPECT_FALSE(heads[0].FEATURE.kalman_filter);
    EXPECT_NE(heads[0].EVENT.BabyStroller.enable, lines[0].EVENT.BabyStroller.enable);
    std::vector<obj_tracking_result_t> none(3);
    // An empty input empties the output, even though the output held three records.
    TrackingWorld::specific({}, none, "head");
    EXPECT_TRUE(none.empty());
}

TEST_F(TrackingWorldTest, ValuesItCannotUseAreRefusedByKey) {
    struct Case {
        const char* key;
        Json::Value value;
    };
    Json::Value short_array(Json::arrayValue);
    short_array.append(30);
    short_array.append(30);
    // Each case replaces one key of the valid config; the constructor must throw and the message
    // must name that key.
    const Case cases[] = {
        {"tracking_loss_length_loss", 1},
        {"tracking_loss_length_loss", 100001},  // a gate table of that many rows
        {"tracking_loss_length_loss", INT32_MAX},
        {"tracking_world_distance_min_threshold", short_array},
        {"tracking_world_distance_max_threshold", short_array},
        {"height_mean_point", 0},
        {"speed_mean_point", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json::Value cfg = config();
        cfg["Tracking"][c.key] = c.value;
        try {
            TrackingWorld world(cfg);
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
    Json::Value missing = config();
    missing["Tracking"].removeMember("fps");
    // A missing key throws too, though its message is not checked.
    EXPECT_THROW(TrackingWorld world(missing), std::runtime_error);
}

}  // namespace
