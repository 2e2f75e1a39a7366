// The object combiner: costs of the match types, gates, greedy pairing, pair lists
// and the two merge steps.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ObjectCombiner.h"
#include "log_capture.h"

namespace {

// Checks the object combiner through its free functions and ObjectCombiner methods. Cost functions
// fill a cost matrix with list-1 records as rows and list-2 records as columns. Greedy pairing
// writes each partner's index into m_match_index. The pair lists it produces feed the two merge
// steps that build combined records. The helpers build records sitting at one point with a zero
// appearance, read the match indices back, and reset them to -1, while the LogCaptureTest fixture
// collects log text for the warnings and dumps that are checked.
class CombinerTest : public LogCaptureTest {};

// Maps a distance into [0, 1): 0 gives 0, and with k 0.08 a distance of 5 gives 2 / (1 + e^-0.4) -
// 1, about 0.197. Expected costs below are built from it with k 0.08 for distances and k 5 for
// appearance.
double sigmoid(double d, double k) {
    return 2 / (1 + std::exp(-k * d)) - 1;
}

// Five 8 x 1 double vectors, all set to the same value. Five is the count the cost accepts:
// MissingAppearance shows that four is logged and ignored. Between appearance(0) and
// appearance(0.5) the squared differences sum to 5 * 8 * 0.25 = 10.
std::vector<cv::Mat> appearance(double value) {
    std::vector<cv::Mat> mats;
    for (int i = 0; i < 5; ++i) {
        mats.push_back(cv::Mat(8, 1, CV_64F, cv::Scalar(value)));
    }
    return mats;
}

// Sets the fusion and the relative location to the same point, so every world cost below sees the
// same offsets whichever of the two it reads. The hash stays empty unless a test needs to
// recognise the record in a pair list.
ObjMeta at_fusion(double x, double y, double z, const std::string& hash = "") {
    ObjMeta o;
    o.m_fusion_relative_location = cv::Point3d(x, y, z);
    o.m_relative_location = cv::Point3d(x, y, z);
    o.m_appearance = appearance(0);
    o.current_hash = hash;
    return o;
}

// Gives one entry per record: the index of its partner in the other list, or -1 when it is
// unpaired.
std::vector<int> indices(const std::vector<ObjMeta>& list) {
    std::vector<int> out;
    for (const ObjMeta& o : list) {
        out.push_back(o.m_match_index);
    }
    return out;
}

// The pairing reads -1 as "still free", so every record must start there before
// obj_track_match_greedy runs.
void reset(std::vector<ObjMeta>& list) {
    for (ObjMeta& o : list) {
        o.m_match_index = -1;
    }
}

TEST_F(CombinerTest, GreedyPairingTakesSmallestCostsAndBreaksTiesByRowThenColumn) {
    // Each case gives a cost matrix, the threshold below which a cost may pair, and the expected
    // partner indices for both lists.
    const struct {
        cv::Mat cost;
        double threshold;
        std::vector<int> rows;  // partner of each list-1 record
        std::vector<int> cols;  // partner of each list-2 record
    } cases[] = {
        // Equal smallest costs at (0, 1), (1, 0) and (1, 1): row 0 first, then the lower column.
        {(cv::Mat_<double>(2, 2) << 0.5, 0.2, 0.2, 0.2), 50, {1, 0}, {1, 0}},
        // Equal smallest costs in one row: the lower column wins.
        {(cv::Mat_<double>(1, 3) << 0.7, 0.3, 0.3), 50, {1}, {-1, 0, -1}},
        // The out-of-gate mark -1 never pairs, costs at or above the threshold neither.
        {(cv::Mat_<double>(2, 2) << -1, 76, 75.9, -1), 76, {-1, 0}, {1, -1}},
        // Greedy, not optimal: (0, 0) is taken first although it blocks a better total.
        {(cv::Mat_<double>(2, 2) << 0.1, 0.2, 0.3, 40), 50, {0, 1}, {0, 1}},
    };
    // The records are default-constructed and sized to the matrix; only their match indices are
    // read back. Case 3 traced: -1 and 76 (not below 76) are skipped, so only (1, 0) at 75.9
    // pairs. Case 4: (0, 0) at 0.1 goes first, leaving only (1, 1) at 40, which is still below 50.
    for (const auto& c : cases) {
        std::vector<ObjMeta> list1(static_cast<size_t>(c.cost.rows));
        std::vector<ObjMeta> list2(static_cast<size_t>(c.cost.cols));
        reset(list1);
        reset(list2);
        obj_track_match_greedy(c.cost, list1, list2, c.threshold);
        EXPECT_EQ(indices(list1), c.rows) << c.cost;
        EXPECT_EQ(indices(list2), c.cols) << c.cost;
    }
}

TEST_F(CombinerTest, WorldDistanceGateIsStrict) {
    double d = 0;
    double s = 0;
    // The gate (40, 40, 60) is a half-size per axis. The offset (3, 4, 0) lies inside it, so d is
    // its length 5 and s is sigmoid(5, 0.08).
    world_distance_cost({0, 0, 0}, {3, 4, 0}, {40, 40, 60}, d, s);
    EXPECT_DOUBLE_EQ(d, 5);
    EXPECT_DOUBLE_EQ(s, sigmoid(5, 0.08));
    // Each point lies exactly on one axis bound (40 in x, 40 in y, 60 in z) or past it (61 in z).
    // All of them yield -1 in both outputs, so a difference equal to the bound already counts as
    // outside.
    const cv::Point3d outside[] = {{40, 0, 0}, {0, -40, 0}, {0, 0, 60}, {0, 0, -61}};
    for (const auto& p : outside) {
        world_distance_cost({0, 0, 0}, p, {40, 40, 60}, d, s);
        EXPECT_EQ(d, -1) << p;
        EXPECT_EQ(s, -1) << p;
    }
}

TEST_F(CombinerTest, SingleFramePairOutsideGateIsNeverPaired) {
    ObjectCombiner combiner;
    std::vector<ObjMeta> heads = {at_fusion(0, 0, 150, "h0"), at_fusion(100, 0, 150, "h1")};
    // The only candidate of h0 is exactly 40 away in x: outside. h1 has a close partner.
    std::vector<ObjMeta> fores = {at_fusion(40, 0, 150, "f0"), at_fusion(101, 1, 140, "f1")};
    cv::Mat cost;
    // Rows are heads and columns are foregrounds. (1, 1) differs by (1, 1, -10), so its cost is
    // the sigmoid of sqrt(1 + 1 + 100) = sqrt(102).
    combiner.calc_cost_single_frame(heads, fores, cv::Point3d(40, 40, 60), cost);
    EXPECT_EQ(cost.at<double>(0, 0), -1);
    EXPECT_NEAR(cost.at<double>(1, 1), sigmoid(std::sqrt(102.0), 0.08), 1e-12);

    std::vector<match_object_pair_t> pairs(1);  // an earlier pair stays in front
    combiner.greedy_pair_combine_single_frame(heads, fores, cost, pairs);
    // One earlier pair, then the list-1 records in order (h0 alone, then h1 with f1), then the
    // list-2 record left over (f0) with cost 0. That makes four.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_TRUE(pairs[1].object1_valid);
    EXPECT_FALSE(pairs[1].object2_valid);
    EXPECT_EQ(pairs[1].object1.current_hash, "h0");
    EXPECT_TRUE(pairs[2].object1_valid && pairs[2].object2_valid);
    EXPECT_EQ(pairs[2].object2.current_hash, "f1");
    EXPECT_DOUBLE_EQ(pairs[2].cost, cost.at<double>(1, 1));
    EXPECT_FALSE(pairs[3].object1_valid);
    EXPECT_EQ(pairs[3].object2.current_hash, "f0");
    EXPECT_EQ(pairs[3].cost, 0);
}

TEST_F(CombinerTest, WorldMergeThreshold76CoversTheWholeGate) {
    // Largest distance inside the gate (20, 20, 70) stays below 76 and pairs.
    std::vector<ObjMeta> list1 = {at_fusion(0, 0, 0), at_fusion(500, 0, 0)};
    // The offset (19.99, 19.99, 69.99) has length sqrt(399.6 * 2 + 4898.6), about 75.48. That is
    // just below the threshold 76, so the pair joins.
    std::vector<ObjMeta> list2 = {at_fusion(19.99, -19.99, 69.99), at_fusion(520, 0, 0)};
    std::vector<match_object_pair_t> pairs;
    cv::Mat cost, wd, swd, ad, sad;
    match_two_object_list_v2(list1, list2, MATCH_TYPE_WORLD_MERGE, pairs, cost, wd, swd, ad, sad);
    const double far = std::sqrt(19.99 * 19.99 * 2 + 69.99 * 69.99);
    EXPECT_NEAR(cost.at<double>(0, 0), far, 1e-9);
    EXPECT_GT(far, 75);
    // An x difference of exactly 20 is outside the (20, 20, 70) gate. The cost keeps the
    // placeholder 150, yet the world distance matrix still gets 20.
    EXPECT_EQ(cost.at<double>(1, 1), 150);  // x difference exactly 20: outside
    EXPECT_DOUBLE_EQ(wd.at<double>(1, 1), 20);  // distances are kept for every pair
    // One joined pair, then the unpaired list1[1], then the unpaired list2[1].
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_TRUE(pairs[0].object2_valid);
    EXPECT_NEAR(pairs[0].cost, far, 1e-9);
    EXPECT_FALSE(pairs[1].object2_valid);
    EXPECT_FALSE(pairs[2].object1_valid);
    EXPECT_EQ(list1[0].m_match_index, 0);
    EXPECT_EQ(list2[0].m_match_index, 0);

    // The pair list starts afresh on every call.
    match_two_object_list_v2(list1, list2, MATCH_TYPE_WORLD_MERGE, pairs, cost, wd, swd, ad, sad);
    EXPECT_EQ(pairs.size(), 3u);
}

TEST_F(CombinerTest, CostsOfTheMatchTypes) {
    ObjMeta a = at_fusion(0, 0, 100);
    ObjMeta b = at_fusion(3, 4, 100);
    b.m_appearance = appearance(0.5);  // distance sqrt(5 * 8 * 0.25) = sqrt(10)
    // The image locations differ by (6, 8) in x and y, an image distance of 10. The z values
    // differ too, but the image cost below comes out as 10, so z does not enter it.
    a.m_image_location = cv::Point3i(10, 10, 5);
    b.m_image_location = cv::Point3i(16, 18, 60);
    // sqrt(10) is the raw appearance distance. The cost reports it divided by 5 * sqrt(2), about
    // 0.447.
    const double appearance_norm = std::sqrt(10.0) / (5 * std::sqrt(2.0));

    cost_result_t r;
    // The merge cost is the plain world distance 5. Appearance is computed and reported but not
    // added to it.
    cost_between_head_pair(a, b, MATCH_TYPE_WORLD_MERGE, r);
    EXPECT_DOUBLE_EQ(r.cost, 5);
    EXPECT_NEAR(r.appearance_distance, appearance_norm, 1e-12);
    EXPECT_NEAR(r.sigmoid_appearance_distance, sigmoid(appearance_norm, 5), 1e-12);

    // The track type adds the two sigmoids: distance with k 0.08 and appearance with k 5.
    cost_between_head_pair(a, b, MATCH_TYPE_WORLD_TRACK, r);
    EXPECT_NEAR(r.cost, sigmoid(5, 0.08) + sigmoid(appearance_norm, 5), 1e-12);

    // The BUGGAGE variant keeps only the distance sigmoid and leaves the appearance distance at 0.
    cost_between_head_pair(a, b, MATCH_TYPE_WORLD_TRACK_BUGGAGE, r);
    EXPECT_NEAR(r.cost, sigmoid(5, 0.08), 1e-12);
    EXPECT_EQ(r.appearance_distance, 0);

    // The image type takes the image distance 10 in place of the world distance.
    cost_between_head_pair(a, b, MATCH_TYPE_IMAGE, r);
    EXPECT_DOUBLE_EQ(r.world_distance, 10);
    EXPECT_NEAR(r.cost, sigmoid(10, 0.08), 1e-12);

    // For the single-frame type this function gives only the placeholder 150 and no distance.
    cost_between_head_pair(a, b, MATCH_TYPE_SINGLE_FRAME, r);
    EXPECT_EQ(r.cost, 150);
    EXPECT_EQ(r.world_distance, 0);
}

TEST_F(CombinerTest, MissingAppearance) {
    ObjMeta a = at_fusion(0, 0, 100);
    ObjMeta b = at_fusion(1, 0, 100);
    cost_result_t r;

    // Sizes other than five: logged, distance alone.
    b.m_appearance.pop_back();
    // With four appearance matrices on one side, the cost falls back to the world distance 1 and
    // the mismatch is logged.
    cost_between_head_pair(a, b, MATCH_TYPE_WORLD_MERGE, r);
    EXPECT_DOUBLE_EQ(r.cost, 1);
    EXPECT_EQ(r.appearance_distance, 0);
    EXPECT_NE(log().find("in_object1.m_appearance.size():5, in_object2.m_appearance.size():4, invalid...\n"),
              std::string::npos);

    // No appearance on the list-1 side: the pair keeps cost 150 and never pairs.
    clear_log();
    // With no appearance on the list-1 side, the pair gets no distance and keeps the placeholder
    // 150. In a matching the placeholder is at least any threshold used here, so the pair stays
    // unpaired.
    a.m_appearance.clear();
    cost_between_head_pair(a, b, MATCH_TYPE_WORLD_MERGE, r);
    EXPECT_EQ(r.cost, 150);
    EXPECT_EQ(r.world_distance, 0);
    std::vector<ObjMeta> list1 = {a};
    std::vector<ObjMeta> list2 = {b};
    std::vector<match_object_pair_t> pairs;
    cv::Mat cost, wd, swd, ad, sad;
    clear_log();
    match_two_object_list_v2(list1, list2, MATCH_TYPE_WORLD_MERGE, pairs, cost, wd, swd, ad, sad);
    EXPECT_EQ(list1[0].m_match_index, -1);
    ASSERT_EQ(pairs.size(), 2u);
    // Counts the warning lines; the single pair of the 1 x 1 matrix logs it exactly once.
    size_t count = 0;
    for (size_t pos = log().find("in_object1.m_appearance.size() > 0"); pos != std::string::npos;
         pos = log().find("in_object1.m_appearance.size() > 0", pos + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

TEST_F(CombinerTest, TrackGatesUseTheLineGate) {
    ObjMeta line;
    line.m_merged_relative_location_history->push_back(cv::Point3d(0, 0, 150));
    // The line's own gate is (30, 20, 30) around its last merged location (0, 0, 150). near is
    // 29.9 off in x (inside); edge is exactly 20 off in y (on the bound, so outside).
    line.m_track_match_distance_threshold = cv::Point3d(30, 20, 30);
    line.m_relative_location = cv::Point3d(0, 0, 150);
    line.m_appearance = appearance(0);
    ObjMeta near = at_fusion(29.9, 0, 150);
    // m_X, m_Y and m_relative_height repeat the fusion location, so the offsets are the same
    // whichever fields the track cost reads.
    near.m_X = 29.9;
    near.m_relative_height = 150;
    ObjMeta edge = at_fusion(0, 20, 150);
    edge.m_Y = 20;
    edge.m_relative_height = 150;
    const std::vector<ObjMeta> lines = {line};
    const std::vector<ObjMeta> measures = {near, edge};

    cv::Mat cost, wd, swd, ad, sad;
    calculate_match_cost_world(lines, measures, MATCH_TYPE_WORLD_TRACK, cost, wd, swd, ad, sad);
    // Both sigmoids lie below 1, so a real track cost stays below 2, while the out-of-gate column
    // keeps 150.
    EXPECT_LT(cost.at<double>(0, 0), 2);
    EXPECT_EQ(cost.at<double>(0, 1), 150);

    calculate_match_cost_world(lines, measures, MATCH_TYPE_WORLD_TRACK_BUGGAGE, cost, wd, swd, ad, sad);
    EXPECT_NEAR(cost.at<double>(0, 0), sigmoid(29.9, 0.08), 1e-12);
    EXPECT_EQ(cost.at<double>(0, 1), 150);

    ObjectCombiner combiner;
    // Through ObjectCombiner::calc_cost the BUGGAGE type leaves even the in-gate pair at 150. The
    // track type still gives a real cost.
    combiner.calc_cost(lines, measures, MATCH_TYPE_WORLD_TRACK_BUGGAGE, cost, wd, swd, ad, sad);
    EXPECT_EQ(cost.at<double>(0, 0), 150);
    combiner.calc_cost(lines, measures, MATCH_TYPE_WORLD_TRACK, cost, wd, swd, ad, sad);
    EXPECT_LT(cost.at<double>(0, 0), 2);

    // The single-frame type gives no world cost here either; every entry is the placeholder.
    calculate_match_cost_world(lines, measures, MATCH_TYPE_SINGLE_FRAME, cost, wd, swd, ad, sad);
    EXPECT_EQ(cost.at<double>(0, 0), 150);
}

TEST_F(CombinerTest, EmptyListsGiveOnePairPerRecordOfTheOther) {
    std::vector<ObjMeta> empty;
    std::vector<ObjMeta> two = {at_fusion(0, 0, 0), at_fusion(1, 1, 1)};
    std::vector<match_object_pair_t> pairs;
    cv::Mat cost, wd, swd, ad, sad;
    // With no rows, each record of the other list becomes a pair of its own with the empty side
    // marked invalid. The same holds the other way round.
    match_two_object_list_v2(empty, two, MATCH_TYPE_IMAGE, pairs, cost, wd, swd, ad, sad);
    EXPECT_EQ(cost.rows, 0);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_FALSE(pairs[0].object1_valid);
    match_two_object_list_v2(two, empty, MATCH_TYPE_IMAGE, pairs, cost, wd, swd, ad, sad);
    EXPECT_EQ(cost.cols, 0);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_FALSE(pairs[1].object2_valid);
}

TEST_F(CombinerTest, MergeStepsSetSourceAndTexts) {
    match_object_pair_t both;
    both.object1_valid = both.object2_valid = true;
    both.object1 = at_fusion(1, 2, 3, "head");
    both.object1.m_prob = 0.9;
    both.object2 = at_fusion(9, 9, 9, "fore");
    match_object_pair_t first;
    first.object1_valid = true;
    first.object1 = at_fusion(0, 0, 0, "head-only");
    match_object_pair_t second;
    second.object2_valid = true;
    second.object2 = at_fusion(0, 0, 0, "fore-only");
    // The stale head hash on a foreground-only record must not survive step 1.
    second.object2.current_cnn_head_hash = "stale";
    const std::vector<match_object_pair_t> pairs = {both, first, second};

    ObjectCombiner combiner;
    // The one record already in the output is dropped: three pairs give exactly three records.
    std::vector<ObjMeta> step1 = {ObjMeta()};
    combiner.fusion_object_list_step1(pairs, step1);
    ASSERT_EQ(step1.size(), 3u);
    EXPECT_EQ(step1[0].m_object_source, OBJECT_SOURCE_BOTH);
    EXPECT_EQ(step1[0].m_prob, 0.9);  // list 1's record survives
    EXPECT_EQ(step1[0].current_cnn_head_hash, "head");
    EXPECT_EQ(step1[0].current_disp_foreground_hash, "fore");
    EXPECT_EQ(step1[1].m_object_source, OBJECT_SOURCE_KDU1);
    EXPECT_EQ(step1[1].current_disp_foreground_hash, "");
    EXPECT_EQ(step1[2].m_object_source, OBJECT_SOURCE_KDU2);
    EXPECT_EQ(step1[2].current_cnn_head_hash, "");
    EXPECT_EQ(step1[2].current_disp_foreground_hash, "fore-only");
    // Merged records share their histories with the pair's records.
    step1[0].m_height_history->push_back(1);
    EXPECT_EQ(both.object1.m_height_history->size(), 1u);

    // Step 2 merges step 1's heads (list 1) with body heads (list 2).
    match_object_pair_t with_body;
    with_body.object1_valid = with_body.object2_valid = true;
    with_body.object1 = step1[0];
    with_body.object2 = at_fusion(0, 0, 0, "body");
    match_object_pair_t body_only;
    body_only.object2_valid = true;
    body_only.object2 = at_fusion(0, 0, 0, "body-only");
    // The stale foreground hash on a body-only record is cleared in step 2.
    body_only.object2.current_disp_foreground_hash = "stale";
    match_object_pair_t head_only;
    head_only.object1_valid = true;
    // step1[2] was the foreground-only record. Its hash becomes the kdu1 hash and its foreground
    // hash is kept, as the checks on step2[2] show.
    head_only.object1 = step1[2];
    std::vector<ObjMeta> step2;
    combiner.fusion_object_list_step2({with_body, body_only, head_only}, step2);
    ASSERT_EQ(step2.size(), 3u);
    EXPECT_EQ(step2[0].m_object_source, OBJECT_SOURCE_BOTH);
    EXPECT_EQ(step2[0].current_kdu1_hash, "head");
    EXPECT_EQ(step2[0].current_kdu2_hash, "body");
    EXPECT_EQ(step2[0].current_cnn_head_hash, "head");
    EXPECT_EQ(step2[0].current_disp_foreground_hash, "fore");
    EXPECT_EQ(step2[0].current_cnn_body_hash, "body");
    EXPECT_EQ(step2[1].m_object_source, OBJECT_SOURCE_KDU2);
    EXPECT_EQ(step2[1].current_kdu2_hash, "body-only");
    EXPECT_EQ(step2[1].current_disp_foreground_hash, "");
    EXPECT_EQ(step2[1].current_cnn_body_hash, "body-only");
    EXPECT_EQ(step2[2].m_object_source, OBJECT_SOURCE_KDU1);
    EXPECT_EQ(step2[2].current_kdu1_hash, "fore-only");
    EXPECT_EQ(step2[2].current_disp_foreground_hash, "fore-only");
    EXPECT_EQ(step2[2].current_cnn_body_hash, "");
}

TEST_F(CombinerTest, PairListDump) {
    match_object_pair_t pair;
    pair.object1_valid = true;
    pair.object1.m_X = 1;
    pair.object1.m_Y = 2;
    pair.object1.m_relative_height = 3;
    pair.cost = 0.25;
    // The format gives the list name with its size, both valid flags, object 1's x, y and relative
    // height to two decimals, and the cost to four. The invalid object 2 is left out.
    print_match_pair_list("tracks", {pair});
    EXPECT_EQ(log(),
              "match pair list:tracks(1)\npair object1_valid:true, object2_valid:false, "
              "object 1: (1.00,2.00,3.00), cost:0.2500\n");
}

}  // namespace
