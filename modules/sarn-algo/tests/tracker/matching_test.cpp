// Greedy matching, box overlap, bounding boxes and the conversion of extraction
// results into tracker records.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "utils/Tessan/utils_tessan.h"

namespace {

// A pair holds the index in the first list and the index in the second, with -1 on the side that
// has no partner.
typedef std::vector<match_pair_t> Pairs;

// cost is row-major, r by c. Pairs are taken by increasing cost, and ties go to the earlier entry.
// -1 is forbidden, and 999 or above is never matched. The output lists the chosen pairs in the
// order chosen, then unmatched rows, then unmatched columns. In the 3 x 2 case, 0.5 pairs (2, 0)
// and 1 pairs (1, 1), which leaves row 0 unmatched.
TEST(GreedyMatch, Rows) {
    const struct {
        const char* name;
        int r;
        int c;
        std::vector<double> cost;
        Pairs expected;
    } cases[] = {
        {"smallest first, then the only free pair", 2, 2, {0.5, 0.1, 0.2, 0.9}, {{0, 1}, {1, 0}}},
        {"equal costs: the earlier entry", 1, 2, {0.3, 0.3}, {{0, 0}, {-1, 1}}},
        {"-1 forbidden, 999 not below the bound", 2, 1, {-1, 999}, {{0, -1}, {1, -1}, {-1, 0}}},
        {"998.99 below the bound", 1, 1, {998.99}, {{0, 0}}},
        {"only -1 exactly is forbidden", 1, 1, {-0.5}, {{0, 0}}},
        {"empty first list", 0, 3, {}, {{-1, 0}, {-1, 1}, {-1, 2}}},
        {"empty second list", 2, 0, {}, {{0, -1}, {1, -1}}},
        {"wrong size: nothing at all", 2, 2, {1, 2, 3}, {}},
        {"one too many", 1, 1, {1, 2}, {}},
        {"rows exhausted before columns", 1, 3, {5, 1, 3}, {{0, 1}, {-1, 0}, {-1, 2}}},
        {"chosen order, then the unmatched", 3, 2, {4, 3, 2, 1, 0.5, 7}, {{2, 0}, {1, 1}, {0, -1}}},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(greedy_match(t.r, t.c, t.cost), t.expected) << t.name;
    }
}

// A cost list of the wrong size prints its three lengths to stdout and returns nothing.
TEST(GreedyMatch, WrongSizePrintsTheLengths) {
    testing::internal::CaptureStdout();
    greedy_match(2, 2, {1, 2, 3});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cost length error: object_list1_length:2, object_list2_length:2, cost_list_length:3\n");
}

// The ratio divides the overlap by the first box's area, not by the union. The 5 x 5 overlap gives
// 25 / 100 one way and 25 / 9025 the other. A first box of zero width gives 0.
TEST(Geometry, OverlapAreaAndBoundingBox) {
    const std::vector<double> a = {0, 0, 10, 10};
    const std::vector<double> b = {5, 5, 100, 100};
    EXPECT_DOUBLE_EQ(get_intersection_over_union(a, b), 0.25);
    EXPECT_DOUBLE_EQ(get_intersection_over_union(b, a), 25.0 / 9025.0);
    EXPECT_EQ(get_intersection_over_union({3, 0, 3, 10}, b), 0.0);              // first box of zero width
    EXPECT_EQ(get_intersection_over_union(a, {10, 0, 20, 10}), 0.0);            // touching edges
    EXPECT_DOUBLE_EQ(get_intersection_over_union(a, {9, 9, 20, 20, 7}), 0.01);  // fifth entry ignored
    EXPECT_EQ(get_area({10, 0, 0, 5}), -50.0);                                  // inverted box keeps its sign
    EXPECT_EQ(get_area({1, 2, 3}), 0.0);
    // For the bounding box, x values -1.5 and 1.9 become -1 and 2, and y values 2.9 and 4.2 become
    // 2 and 5.
    EXPECT_EQ(get_bounding_box({{1.9, 2.9}, {-1.5, 4.2}}), (std::vector<double>{-1, 2, 2, 5}));
    EXPECT_DOUBLE_EQ(get_distance(cv::Point3d(1, 2, 3), cv::Point3d(4, 6, 3)), 5.0);
}

// Only the first pair of histograms differs, by 1 in each of 8 entries, which gives sqrt(8). An
// empty list gives 0.
TEST(Geometry, AppearanceDistanceIsTheCoreOne) {
    const cv::Mat zeros = cv::Mat::zeros(8, 1, CV_32F);
    const cv::Mat ones = cv::Mat::ones(8, 1, CV_32F);
    EXPECT_DOUBLE_EQ(get_distance(std::vector<cv::Mat>{zeros, ones}, std::vector<cv::Mat>{ones, ones}), std::sqrt(8.0));
    EXPECT_EQ(get_distance(std::vector<cv::Mat>{}, std::vector<cv::Mat>{ones}), 0.0);
}

// Source "KDU1" maps to 1, and any other text, empty included, maps to 2. iou is set to 1, and
// both conf and prob take the prefilter probability. id, haar_feature, box and the fusion location
// stay zero, while the world relative location is carried over.
TEST(Conversion, ExtractionResultsToTrackerRecords) {
    const struct {
        const char* source;
        int expected;
    } cases[] = {{"KDU1", 1}, {"KDU2", 2}, {"BOTH", 2}, {"", 2}};
    std::vector<obj_extract_t> list;
    for (const auto& c : cases) {
        obj_extract_t o;
        o.source = c.source;
        o.id = 9;
        o.prefilter_result.prob = 0.75;
        o.prefilter_result.box = {1, 2, 3, 4};
        o.obj_extract_result.label = 1;
        o.obj_extract_result.rect.x_max = 5;
        o.obj_extract_result.appearance = {cv::Mat::ones(8, 1, CV_32F)};
        o.obj_extract_result.image_location = {1, 2, 3};
        o.obj_extract_result.world_absolute_location = {4, 5, 6};
        o.obj_extract_result.world_relative_location = {7, 8, 9};
        o.obj_extract_result.fusion_relative_location = {10, 11, 12};
        o.obj_extract_result.haar.haar_feature = 3;
        list.push_back(o);
    }
    const std::vector<obj_extract_data_t> out = tessan_frame_detect_result_escalator(list);
    ASSERT_EQ(out.size(), list.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const obj_extract_data_t& d = out[i];
        EXPECT_EQ(d.source, cases[i].expected) << cases[i].source;
        EXPECT_EQ(d.iou, 1.0);
        EXPECT_EQ(d.conf, 0.75);
        EXPECT_EQ(d.prob, 0.75);
        EXPECT_EQ(d.label, 1);
        EXPECT_EQ(d.rect.x_max, 5);
        EXPECT_EQ(d.id, 0);
        EXPECT_EQ(d.haar_feature, 0);
        EXPECT_EQ(d.box, std::vector<double>(4, 0.0));
        EXPECT_EQ(d.world_relative_location, cv::Point3d(7, 8, 9));
        EXPECT_EQ(d.fusion_relative_location, cv::Point3d(0, 0, 0));
        // The histograms are shared, not copied.
        ASSERT_EQ(d.appearance.size(), 1u);
        // The histogram matrices share their pixel data with the input, so writing to one changes
        // the other.
        EXPECT_EQ(d.appearance[0].data, list[i].obj_extract_result.appearance[0].data);
    }
}

}  // namespace
