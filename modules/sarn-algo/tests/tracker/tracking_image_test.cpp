// Image-plane tracker on a hand-written configuration: the gate table and the values
// it refuses, sequence jumps, the cost of detection and line (sensor, gate, bonus of
// young lines, gate levels outside the table), the drop rules and the line histories.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tracker/tracker_json.h"
#include "track/tracking/TrackingImage.h"

namespace {

// The expected cost at distance d is 2 / (1 + exp(kSigmoid * d)) - 1. That is 0 at d = 0 and tends
// to 1 as d grows, before any bonus.
const double kSigmoid = -0.05;

// The min and max thresholds {10, 20} and {30, 60} build the gate table. The loss count sets its
// size, and tracking_clear_delta_sq is the largest sequence jump that keeps lines.
Json::Value config(int loss_count = 3) {
    Json::Value c;
    Json::Value& t = c["TrackingBabystroller"];
    t["tracking_loss_conf_threshold"] = 0.3;
    t["tracking_loss_count_threshold"] = loss_count;
    t["distance_cost_sigmoid_factor"] = kSigmoid;
    t["tracking_conf_scale_count"] = 4;
    t["tracking_conf_scale_init"] = 0.5;
    t["tracking_image_distance_min_threshold"] = json_array({10, 20});
    t["tracking_image_distance_max_threshold"] = json_array({30, 60});
    t["KalmanFilter"] = still_kalman_node();
    t["tracking_clear_delta_sq"] = 20;
    return c;
}

// The tracker with the operations a caller of its own kind uses.
class Probe : public TrackingImage {
public:
    using TrackingImage::TrackingImage;
    using TrackingImage::init_tracking_line;
    using TrackingImage::match;
    using TrackingImage::tracking_line_is_invalid;
    using TrackingImage::update_tracking_line;

    // A line started at (x, y), then matched at the same point until `valid` frames.
    obj_trackingImage_result_t line_at(double x, double y, int source, int valid = 1) {
        // label is passed as a named int variable, not a literal.
        int label = 3;
        obj_trackingImage_result_t line = init_tracking_line(label);
        for (int i = 0; i < valid; ++i) {
            // The type is pushed before each update: 0 for the first frame and 1 after it. Each
            // update then sees that frame's type.
            line.FEATURE.tracking_type.push_back(i == 0 ? 0 : 1);
            update_tracking_line(line, detection_at(x, y, source));
        }
        return line;
    }

    static obj_extract_data_t detection_at(double x, double y, int source, double conf = 0.9) {
        obj_extract_data_t d;
        d.label = 3;
        d.prob = conf;
        d.conf = conf;
        d.source = source;
        d.hash = "h";
        // A 10 x 10 box centred on (x, y), with the same point as the image location.
        d.box = {x - 5, y - 5, x + 5, y + 5};
        d.image_location = cv::Point3d(x, y, 0);
        return d;
    }
};

class TrackingImageTest : public LogCaptureTest {};

TEST_F(TrackingImageTest, GateTableByLossCount) {
    struct Case {
        int loss_count;
        std::vector<std::vector<double>> table;
    };
    // The table has loss_count + 1 rows stepping by (max - min) / (loss_count - 1). For loss count
    // 2 the step is {20, 40}: {10, 20}, {30, 60}, {50, 100}. A count of 0 or below gives an empty
    // table.
    const Case cases[] = {
        {3, {{10, 20}, {20, 40}, {30, 60}, {40, 80}}},  // min to min + 3 (max - min) / 2
        {2, {{10, 20}, {30, 60}, {50, 100}}},
        {0, {}},
        {-2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loss_count);
        Json::Value cfg = config(c.loss_count);
        EXPECT_EQ(Probe(cfg).match_range_list(), c.table);
    }
}

// Each bad value must throw a runtime_error whose message names the key. A loss count of 1 is
// refused, though 0 and -2 are accepted above. A max array shorter than the min array, a string
// for the delta, and an R of size 3 x 3 against an H of 2 rows are also refused.
TEST_F(TrackingImageTest, ValuesItCannotUseAreRefusedByKey) {
    struct Case {
        const char* key;
        Json::Value value;
        const char* named;
    };
    Json::Value short_array(Json::arrayValue);
    short_array.append(30);
    Json::Value bad_filter = config()["TrackingBabystroller"]["KalmanFilter"];
    bad_filter["R"] = json_matrix({{4, 0, 0}, {0, 4, 0}, {0, 0, 4}});
    const Case cases[] = {
        {"tracking_loss_count_threshold", 1, "tracking_loss_count_threshold"},
        {"tracking_loss_count_threshold", 100001, "tracking_loss_count_threshold"},
        {"tracking_loss_count_threshold", INT32_MAX, "tracking_loss_count_threshold"},
        {"tracking_image_distance_max_threshold", short_array, "tracking_image_distance_max_threshold"},
        {"tracking_clear_delta_sq", "twenty", "tracking_clear_delta_sq"},
        {"KalmanFilter", bad_filter, "KalmanFilter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json::Value cfg = config();
        cfg["TrackingBabystroller"][c.key] = c.value;
        try {
            Probe tracker(cfg);
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    // A missing key throws the fixed message "node is null", which does not name the key.
    for (const char* key : {"tracking_loss_conf_threshold", "KalmanFilter", "tracking_clear_delta_sq"}) {
        SCOPED_TRACE(key);
        Json::Value missing = config();
        missing["TrackingBabystroller"].removeMember(key);
        try {
            Probe tracker(missing);
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "node is null");
        }
    }
}

TEST_F(TrackingImageTest, SequenceJumpBeyondTheClearDeltaClearsTheLines) {
    struct Case {
        const char* name;
        int first_1, first_2, next_1, next_2;
        size_t kept;
    };
    // With delta 20, a forward jump of exactly 20 on either sensor keeps the line and 21 clears
    // it. Going back never clears. The first call only records the numbers, so the jump from the
    // starting state does not count.
    const Case cases[] = {
        {"first call only records", 1000, 1000, 1000, 1000, 1},
        {"sensor 1 jump of exactly the delta", 100, 100, 120, 100, 1},
        {"sensor 1 jump one more", 100, 100, 121, 100, 0},
        {"sensor 2 jump of exactly the delta", 100, 100, 100, 120, 1},
        {"sensor 2 jump one more", 100, 100, 101, 121, 0},
        {"going back", 100, 100, 40, 40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value cfg = config();
        Probe tracker(cfg);
        TrackingImageVector lines = {tracker.line_at(100, 50, 1)};
        FilteredVector none;
        std::vector<double> cost;
        int s1 = c.first_1, s2 = c.first_2;
        tracker.Tracking(lines, none, s1, s2, cost);
        ASSERT_EQ(lines.size(), 1u);
        FilteredVector detections = {Probe::detection_at(100, 50, 1)};
        s1 = c.next_1;
        s2 = c.next_2;
        tracker.Tracking(lines, detections, s1, s2, cost);
        EXPECT_EQ(lines.size(), c.kept);
        // The costs are computed after the clearing, so a cleared frame leaves no costs.
        EXPECT_EQ(cost.size(), c.kept);  // the costs come after the clearing
    }
}

TEST_F(TrackingImageTest, CostOfDetectionAndLine) {
    // The expected young-line bonus is 1.25 - 0.25 * valid for valid 1 and 2 (1.0 and 0.75), and 0
    // at valid 5.
    const double bonus_1 = 1.25 - 0.25;
    struct Case {
        const char* name;
        int valid;
        cv::Point2d detection;
        int source;
        double cost;
    };
    // At level 0 the gate is 20, the second value of row {10, 20}. A distance of 19.9 on x or y is
    // inside it, and 20 is not.
    const double sigmoid_19_9 = 2.0 / (1.0 + std::exp(kSigmoid * 19.9)) - 1.0;
    const Case cases[] = {
        {"valid length 2 at the predicted point", 2, {100, 50}, 1, 0.75},
        {"valid length 1 at the predicted point", 1, {100, 50}, 1, bonus_1},
        {"valid length 5 at the predicted point", 5, {100, 50}, 1, 0.0},
        {"another source however close", 2, {100, 50}, 2, -1.0},
        {"x difference equal to the gate", 1, {120, 50}, 1, -1.0},
        {"x difference just inside", 1, {80.1, 50}, 1, sigmoid_19_9 + bonus_1},
        {"y difference equal to the gate", 1, {100, 70}, 1, -1.0},
        {"y difference just inside", 1, {100, 69.9}, 1, sigmoid_19_9 + bonus_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value cfg = config();
        Probe tracker(cfg);
        const TrackingImageVector lines = {tracker.line_at(100, 50, 1, c.valid)};
        ASSERT_EQ(lines[0].BASE.length.valid, c.valid);
        std::vector<double> cost;
        EXPECT_TRUE(tracker.match(lines, {Probe::detection_at(c.detection.x, c.detection.y, c.source)}, cost));
        ASSERT_EQ(cost.size(), 1u);
        EXPECT_NEAR(cost[0], c.cost, 1e-12);
    }
}

// Only lines with a reference point take part, so the fresh line is skipped. That leaves 2
// detections by 2 lines, listed detection by detection. A source mismatch gives -1.
TEST_F(TrackingImageTest, CostsAreDetectionMajorAndSkipLinesWithoutReference) {
    Json::Value cfg = config();
    Probe tracker(cfg);
    int label = 3;
    const TrackingImageVector lines = {tracker.line_at(100, 50, 1), tracker.init_tracking_line(label),
                                       tracker.line_at(200, 50, 2)};
    std::vector<double> cost;
    tracker.match(lines, {Probe::detection_at(100, 50, 1), Probe::detection_at(200, 50, 2)}, cost);
    EXPECT_EQ(cost, (std::vector<double>{1.0, -1.0, -1.0, 1.0}));
}

TEST_F(TrackingImageTest, GateLevelsOutsideTheTableCostMinusOne) {
    struct Case {
        const char* name;
        int loss_count;
        bool empty_rows;
        int level;
        double cost;
    };
    // At level 3 the row is {40, 80}, so 70 is inside the gate. The cost is the sigmoid of 70 plus
    // the valid-1 bonus of 1.0. Any level outside the table, or an empty row, gives -1.
    const Case cases[] = {
        {"last row, 70 away inside its gate of 80", 3, false, 3, 2.0 / (1.0 + std::exp(kSigmoid * 70)) - 1.0 + 1.0},
        {"one row past the table", 3, false, 4, -1.0},
        {"negative level", 3, false, -1, -1.0},
        {"empty table", 0, false, 0, -1.0},
        {"empty gate row", 3, true, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value cfg = config(c.loss_count);
        if (c.empty_rows) {
            // Emptying the min array leaves the gate rows without values.
            cfg["TrackingBabystroller"]["tracking_image_distance_min_threshold"] = Json::Value(Json::arrayValue);
        }
        Probe tracker(cfg);
        TrackingImageVector lines = {tracker.line_at(100, 50, 1)};
        lines[0].FEATURE.match_range_level.back() = c.level;
        std::vector<double> cost;
        tracker.match(lines, {Probe::detection_at(170, 50, 1)}, cost);
        ASSERT_EQ(cost.size(), 1u);
        EXPECT_NEAR(cost[0], c.cost, 1e-12);
    }
}

TEST_F(TrackingImageTest, DropRules) {
    struct Case {
        const char* name;
        std::vector<int> types;
        std::vector<double> stable;
        int loss_count;
        bool dropped;
    };
    // The last tracking type decides. A matched line drops only when its last stable confidence is
    // below 0.3. A lost line drops when its loss count reaches 3. A new line, an unknown type, a
    // missing type or a missing stable value keeps the line.
    const Case cases[] = {
        {"no tracking type", {}, {}, 0, false},
        {"new", {0}, {0.0}, 0, false},
        {"matched without a stable confidence", {1}, {}, 0, false},
        {"matched, stable confidence at the threshold", {1}, {0.3}, 0, false},
        {"matched, stable confidence below it", {1}, {0.29}, 0, true},
        {"lost, two frames of three", {1, 2}, {0.0}, 2, false},
        {"lost, three frames of three", {1, 2}, {0.9}, 3, true},
        {"unknown type", {7}, {0.0}, 99, false},
    };
    Json::Value cfg = config();
    Probe tracker(cfg);
    TrackingImageVector lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        obj_trackingImage_result_t line;
        line.FEATURE.tracking_type = c.types;
        line.FEATURE.conf.stable = c.stable;
        line.FEATURE.loss_target_cnt = c.loss_count;
        // The label is the case index, so the survivors can be traced. Cases 4 and 6 are the ones
        // expected to drop.
        line.BASE.label = static_cast<int>(lines.size());
        EXPECT_EQ(tracker.tracking_line_is_invalid(line), c.dropped);
        lines.push_back(line);
    }
    // One frame without detections: no costs, the invalid lines gone, the order kept.
    FilteredVector none;
    std::vector<double> cost;
    int s1 = 1, s2 = 1;
    tracker.Tracking(lines, none, s1, s2, cost);
    EXPECT_TRUE(cost.empty());
    std::vector<int> kept;
    for (const obj_trackingImage_result_t& line : lines) {
        kept.push_back(line.BASE.label);
    }
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 2, 3, 5, 7}));
}

TEST_F(TrackingImageTest, LineHistories) {
    Json::Value cfg = config();
    Probe tracker(cfg);
    TrackingImageVector none;
    FilteredVector no_detections;
    std::vector<double> cost;
    int s1 = 7, s2 = 9;
    // This first call records sequences 7 and 9. init_tracking_line then stamps them as the line's
    // appear time.
    tracker.Tracking(none, no_detections, s1, s2, cost);

    int label = 4;
    obj_trackingImage_result_t line = tracker.init_tracking_line(label);
    const obj_trackingImage_result_t other = tracker.init_tracking_line(label);
    EXPECT_EQ(line.BASE.id, 0);
    EXPECT_EQ(other.BASE.id, 0);  // the class never advances the id
    EXPECT_EQ(line.BASE.label, 4);
    EXPECT_EQ(line.BASE.appear_time.kdu_1_sequence, 7);
    EXPECT_EQ(line.BASE.appear_time.kdu_2_sequence, 9);
    EXPECT_TRUE(line.EVENT.POST_PROCESS.enable);
    ASSERT_TRUE(line.EVENT.FALLDOWN.in_falldown_history);
    EXPECT_TRUE(line.EVENT.FALLDOWN.in_falldown_history->empty());
    // Two lines made one after another are expected to get different FALLDOWN.enable values.
    EXPECT_NE(line.EVENT.FALLDOWN.enable, other.EVENT.FALLDOWN.enable);

    // New, three matched frames, then two lost ones (conf 1, so val = scale).
    const std::vector<int> types = {0, 1, 1, 1, 2, 2};
    for (int type : types) {
        line.FEATURE.tracking_type.push_back(type);
        tracker.update_tracking_line(line, Probe::detection_at(100, 50, 1, 1.0));
    }
    const obj_trackingImage_feature_t& f = line.FEATURE;
    EXPECT_EQ(line.BASE.length.total, 6);
    // total counts every update, while valid counts only new and matched frames (4). Each lost
    // frame raises loss_target_cnt and the match range level, which gives levels 1 and 2.
    EXPECT_EQ(line.BASE.length.valid, 4);
    EXPECT_EQ(f.loss_target_cnt, 2);
    EXPECT_EQ(f.match_range_level, (std::vector<int>{0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(f.source.size(), 6u);
    EXPECT_EQ(f.location.image.size(), 6u);
    EXPECT_EQ(f.location.kf_corr.size(), 6u);
    EXPECT_EQ(f.location.kf_pred.size(), 6u);
    EXPECT_EQ(f.location.kf_corr.back(), cv::Point2d(100, 50));
    // Scale: init at valid 1, p + (1 - p) / 4 * valid after, 1 from valid 4 on.
    const std::vector<double> scale = {0.5, 0.75, 0.9375, 1.0, 1.0, 1.0};
    ASSERT_EQ(f.conf.scale.size(), scale.size());
    for (size_t i = 0; i < scale.size(); ++i) {
        EXPECT_DOUBLE_EQ(f.conf.scale[i], scale[i]) << i;
    }
    EXPECT_EQ(f.conf.val, f.conf.scale);
    // Upper edges 0.6, 0.8, 1.0 and three times 1.0.
    EXPECT_NEAR(f.conf.stable.back(), (0.6 + 0.8 + 4 * 1.0) / 6, 1e-12);
}

}  // namespace
