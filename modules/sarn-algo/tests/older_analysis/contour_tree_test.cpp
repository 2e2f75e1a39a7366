// The contour tree on synthetic disparity plateaus: layers, the head test, candidate
// heads with their enclosing nodes, objects and their scores.

#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/ContourTree.h"
#include "log_capture.h"
#include "sensor_fixture.h"

namespace {

// Builds contour trees from CV_16S foreground images holding rectangular plateaus. Loading an
// image makes one contour layer per disparity level from 0 up. The candidate search keeps nodes
// that pass the head test on area and aspect ratio, together with their nearest enclosing nodes.
// Object conversion turns each candidate into an ObjMeta at its highest point, scored by height,
// area and circularity. Configuration, coordinate transformer and height curve come from
// sensor_fixture; LogCaptureTest collects the log text checked for refusals and silence.
class ContourTreeTest : public LogCaptureTest {};

// Four corners of a w x h rectangle, starting top-left and going down first. Its enclosed area is
// w * h.
std::vector<cv::Point> rect_contour(int x, int y, int w, int h) {
    return {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
}

TEST_F(ContourTreeTest, HeadTestOnAreaAndAspectRatio) {
    ContourTree tree(sensor_fixture::core_config());
    const struct {
        double area;
        double aspect;
        bool head;
    } cases[] = {
        {59.9, 1.0, false},
        {60, static_cast<double>(0.2f), true},
        {60, 0.19999, false},
        {60, 5.0, false},
        {60, 4.9999999, true},
        {5000, 1.0, true},
    };
    for (const auto& c : cases) {
        // The contour's own area and aspect ratio are overwritten, so only the table values
        // decide.
        ContourNode node(3, rect_contour(0, 0, 10, 10));
        node.area = c.area;
        node.aspect_ratio = c.aspect;
        EXPECT_EQ(tree.contour_node_is_candidate_head(node), c.head) << c.area << " " << c.aspect;
        EXPECT_EQ(node.is_candidate_head, c.head ? CONTOUR_NODE_STATUS_YES : CONTOUR_NODE_STATUS_NO);
        // The result is cached in the node.
        node.area = 1;
        EXPECT_EQ(tree.contour_node_is_candidate_head(node), c.head);
    }
    // Computed values: a 10 x 6 rectangle has area 60 and aspect 10 / 6 (or 6 / 10).
    ContourNode computed(0, rect_contour(0, 0, 10, 6));
    EXPECT_TRUE(tree.contour_node_is_candidate_head(computed));
    EXPECT_EQ(computed.area, 60);
    EXPECT_GT(computed.aspect_ratio, 0);
    ContourNode thin(0, rect_contour(0, 0, 60, 1));
    EXPECT_FALSE(tree.contour_node_is_candidate_head(thin));  // area 60, aspect 60
    // A contour of two points has no rectangle to measure and gets aspect ratio 0.
    ContourNode line(0, {{0, 0}, {20, 0}});
    EXPECT_EQ(line.get_aspect_ratio(), 0);
    EXPECT_EQ(line.aspect_ratio, 0);
}

TEST_F(ContourTreeTest, HeadTestOnPlateaus) {
    // Plateaus of disparity 3; a block of w x h pixels has an outline of (w - 1) x (h - 1).
    const struct {
        cv::Rect block;
        bool head;
    } cases[] = {
        {{20, 20, 11, 7}, true},    // outline 10 x 6: area 60
        {{60, 20, 10, 7}, false},   // outline 9 x 6: area 54
        // Outline 30 x 6: OpenCV's rotated rectangle is 6 wide and 30 high, so the
        // aspect ratio is the single-precision 0.2, which passes.
        {{100, 20, 31, 7}, true},
        {{100, 60, 32, 7}, false},  // outline 31 x 6: aspect 6 / 31
        {{20, 60, 30, 7}, true},    // outline 29 x 6: aspect 4.83
        {{20, 100, 61, 2}, false},  // outline 60 x 1: area 60, aspect 60
    };
    // A plateau of 3 gives layers at depths 0 to 2 when it holds a head. When no head is found,
    // the tree's layer list ends up empty as well.
    for (const auto& c : cases) {
        ContourTree tree(sensor_fixture::core_config());
        cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
        foreground(c.block).setTo(3);
        tree.load_foreground_image(foreground);
        std::vector<candidate_object_contour_t> candidates;
        tree.find_candidate_object_contours(candidates, tree.m_config_params);
        EXPECT_EQ(candidates.size(), c.head ? 1u : 0u) << c.block;
        EXPECT_EQ(tree.m_contour_list.size(), c.head ? 3u : 0u) << c.block;
    }
}

TEST_F(ContourTreeTest, EmptyForegroundAndInvalidConfigurationGiveNoLayer) {
    ContourTree tree(sensor_fixture::core_config());
    // An all-zero image produces no layer at all.
    tree.load_foreground_image(cv::Mat::zeros(240, 320, CV_16S));
    EXPECT_TRUE(tree.m_contour_list.empty());

    track_core_config_t no_range = sensor_fixture::core_config();
    // A disparity range of 0 fails the configuration check. Loading is then refused and the failed
    // expression is logged.
    no_range.camera.disparity_range = 0;
    ContourTree invalid(no_range);
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    foreground(cv::Rect(50, 50, 20, 20)).setTo(5);
    invalid.load_foreground_image(foreground);
    EXPECT_TRUE(invalid.m_contour_list.empty());
    EXPECT_NE(log().find("expression:core_config_is_valid(m_config_params)"), std::string::npos);
}

TEST_F(ContourTreeTest, LowRegionStaysInLayerZeroWithoutHead) {
    ContourTree tree(sensor_fixture::core_config());
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    // A plateau of height 1 fills only layer 0, and a node there never becomes a candidate.
    foreground(cv::Rect(50, 50, 20, 20)).setTo(1);
    tree.load_foreground_image(foreground);
    ASSERT_EQ(tree.m_contour_list.size(), 1u);
    EXPECT_EQ(tree.m_contour_list[0].depth, 0);
    std::vector<candidate_object_contour_t> candidates;
    tree.find_candidate_object_contours(candidates, tree.m_config_params);
    EXPECT_TRUE(candidates.empty());
}

TEST_F(ContourTreeTest, PlateauGivesItsHighestLayerAsHeadWithThreeEnclosingNodes) {
    ContourTree tree(sensor_fixture::core_config());
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    // A 14 x 14 plateau of 5 has an outline of 13 x 13 (area 169) at every level from 0 to 4.
    foreground(cv::Rect(100, 80, 14, 14)).setTo(5);
    // A small peak (area below 60) on another plateau never becomes a head itself.
    foreground(cv::Rect(200, 80, 20, 20)).setTo(3);
    // The 4 x 4 peak has an outline area of 9 and adds no layer. It is dropped like the 2 x 2
    // contour in IdenticalContoursOfALevelAreKeptOnce, so layer 3 holds only the first plateau.
    foreground(cv::Rect(205, 85, 4, 4)).setTo(9);
    tree.load_foreground_image(foreground);
    ASSERT_EQ(tree.m_contour_list.size(), 5u);  // depths 0..4
    for (int depth = 0; depth < 5; ++depth) {
        EXPECT_EQ(tree.m_contour_list[depth].depth, depth);
    }
    EXPECT_EQ(tree.m_contour_list[0].contour_list.size(), 2u);
    EXPECT_EQ(tree.m_contour_list[3].contour_list.size(), 1u);
    EXPECT_TRUE(contours_are_the_same(tree.m_contour_list[4].contour_list[0].contour,
                                      tree.m_contour_list[0].contour_list[0].contour) ||
                contours_are_the_same(tree.m_contour_list[4].contour_list[0].contour,
                                      tree.m_contour_list[0].contour_list[1].contour));

    // Candidates list up to three enclosing nodes, nearest first. The depth-4 head gets depths 3,
    // 2, 1; the depth-2 head has only depths 1 and 0 beneath it.
    std::vector<candidate_object_contour_t> candidates;
    tree.find_candidate_object_contours(candidates, tree.m_config_params);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].head_node.depth, 4);
    ASSERT_EQ(candidates[0].related_nodes.size(), 3u);
    EXPECT_EQ(candidates[0].related_nodes[0].depth, 3);
    EXPECT_EQ(candidates[0].related_nodes[2].depth, 1);
    // The other plateau's head is its depth-2 node (its peak is too small to be kept).
    EXPECT_EQ(candidates[1].head_node.depth, 2);
    EXPECT_EQ(candidates[1].related_nodes.size(), 2u);
    // The search leaves its verdicts in the nodes: the top node is a head, and the node below it
    // has a candidate child instead.
    EXPECT_EQ(tree.m_contour_list[4].contour_list[0].is_candidate_head, CONTOUR_NODE_STATUS_YES);
    EXPECT_EQ(tree.m_contour_list[3].contour_list[0].is_candidate_head, CONTOUR_NODE_STATUS_NO);
    EXPECT_EQ(tree.m_contour_list[3].contour_list[0].has_candidate_child, CONTOUR_NODE_STATUS_YES);
}

TEST_F(ContourTreeTest, TwoPeaksInOneRegionShareTheirEnclosingNode) {
    ContourTree tree(sensor_fixture::core_config());
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    // Two 12 x 12 peaks of 4 (outline area 121 each) stand on one 60 x 30 plateau of 3. That gives
    // layers 0 to 3 with two nodes on layer 3.
    foreground(cv::Rect(50, 50, 60, 30)).setTo(3);
    foreground(cv::Rect(55, 55, 12, 12)).setTo(4);
    foreground(cv::Rect(85, 55, 12, 12)).setTo(4);
    tree.load_foreground_image(foreground);
    ASSERT_EQ(tree.m_contour_list.size(), 4u);
    EXPECT_EQ(tree.m_contour_list[3].contour_list.size(), 2u);
    std::vector<candidate_object_contour_t> candidates;
    tree.find_candidate_object_contours(candidates, tree.m_config_params);
    ASSERT_EQ(candidates.size(), 2u);
    for (const auto& candidate : candidates) {
        EXPECT_EQ(candidate.head_node.depth, 3);
        ASSERT_EQ(candidate.related_nodes.size(), 3u);
        EXPECT_EQ(candidate.related_nodes[0].depth, 2);
        EXPECT_TRUE(contours_are_the_same(candidate.related_nodes[0].contour,
                                          tree.m_contour_list[2].contour_list[0].contour));
    }
    // Both peaks share one depth-2 parent, which lists both as children. The head itself has no
    // candidate child.
    ContourNode parent;
    EXPECT_TRUE(parent_of_contour_node(candidates[0].head_node, tree.m_contour_list, parent));
    std::vector<ContourNode> children;
    children_of_contour_node(parent, tree.m_contour_list, children);
    EXPECT_EQ(children.size(), 2u);
    EXPECT_TRUE(tree.contour_node_has_candidate_child(parent));
    EXPECT_FALSE(tree.contour_node_has_candidate_child(candidates[0].head_node));
}

TEST_F(ContourTreeTest, IdenticalContoursOfALevelAreKeptOnce) {
    ContourTree tree(sensor_fixture::core_config());
    std::vector<std::vector<cv::Point>> contours = {rect_contour(0, 0, 10, 10), rect_contour(20, 0, 2, 2),
                                                    rect_contour(0, 0, 10, 10), rect_contour(30, 0, 12, 12)};
    // The second copy of the 10 x 10 contour and the 2 x 2 contour (area 4) are dropped, leaving
    // the first copy and the 12 x 12 contour in their order.
    tree.filter_contour_list(contours, 2);
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(contours[1], rect_contour(30, 0, 12, 12));
    EXPECT_FALSE(contours_are_the_same(rect_contour(0, 0, 10, 10), rect_contour(0, 0, 10, 11)));
    EXPECT_FALSE(contours_are_the_same(rect_contour(0, 0, 10, 10), {}));
    EXPECT_EQ(log(), "");  // the differences are silent
}

TEST_F(ContourTreeTest, Scores) {
    const struct {
        double h;
        double score;
    } heights[] = {{69.9, 0}, {100, 0.5}, {130, 1}, {199.9, 1}, {230, 0.25}, {240, 0}};
    for (const auto& c : heights) {
        ObjMeta o;
        o.m_relative_height = c.h;
        EXPECT_DOUBLE_EQ(height_confidence_of_object(o), c.score) << c.h;
    }
    const struct {
        double area;
        double score;
    } areas[] = {{99, 0}, {150, 0.5}, {200, 1}, {1999, 1}, {3000, 0.5}, {4000, 0}};
    for (const auto& c : areas) {
        ContourNode node(1, rect_contour(0, 0, 10, 10));
        node.area = c.area;
        EXPECT_DOUBLE_EQ(area_confidence_of_contour(node), c.score) << c.area;
    }
    // A square: circularity pi / 4, confidence (pi / 4) / 0.7 capped at 1.
    ContourNode square(1, rect_contour(0, 0, 20, 20));
    EXPECT_NEAR(circularity_of_contour_node(square), 3.141592653589793 / 4, 1e-12);
    EXPECT_EQ(circularity_confidence_of_contour(square), 1);
    ContourNode slab(1, rect_contour(0, 0, 40, 4));
    // Circularity is 4 * pi * area / perimeter^2. A 40 x 4 slab has area 160 and perimeter 88,
    // about 0.26, which stays below 0.7 and so is not capped.
    const double slab_circularity = 12.566370614359172 * 160 / (88.0 * 88.0);
    EXPECT_NEAR(circularity_confidence_of_contour(slab), slab_circularity / 0.7, 1e-12);

    candidate_object_contour_t entry;
    entry.head_node = slab;
    entry.head_node.area = 150;
    EXPECT_DOUBLE_EQ(area_confidence_of_object_contour(entry), 0.5);
    // With an enclosing node present, the object scores take the nearest parent's area (the
    // square's 400) and its circularity, not the head's.
    entry.related_nodes.push_back(square);  // the parent's area (400) counts then
    EXPECT_DOUBLE_EQ(area_confidence_of_object_contour(entry), 1);
    EXPECT_EQ(circularity_confidence_of_object_contour(entry), 1);
    ObjMeta o;
    o.m_relative_height = 100;
    // The object confidence averages its three scores. Height 100 scores 0.5, and area and
    // circularity score 1, so the mean is 2.5 / 3.
    EXPECT_NEAR(confidence_of_object(o, entry, {}, sensor_fixture::core_config()), (1 + 0.5 + 1) * 0.3333333333333333,
                1e-12);
}

TEST_F(ContourTreeTest, PlateauBecomesAnObjectAtItsHighestPoint) {
    sensor_fixture::World world;
    ContourTree tree(sensor_fixture::core_config());
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    foreground(cv::Rect(150, 110, 14, 14)).setTo(12);
    // The two records passed in are replaced, not appended to.
    std::vector<ObjMeta> objects(2);  // replaced
    tree.foreground_image_to_object_list(foreground, objects, &world.transformer, &world.curve);
    ASSERT_EQ(objects.size(), 1u);
    const ObjMeta& o = objects[0];
    EXPECT_EQ(o.m_image_location.z, 12);
    EXPECT_EQ(o.m_image_location.y, 116);  // the centroid's row
    EXPECT_GE(o.m_image_location.x, 150);
    EXPECT_LT(o.m_image_location.x, 164);
    cv::Point3d expected;
    ASSERT_TRUE(world.transformer.image_point_to_world_point(o.m_image_location.x, o.m_image_location.y, 12, expected));
    EXPECT_EQ(o.m_X, expected.x);
    EXPECT_EQ(o.m_absolute_height, expected.z);
    EXPECT_EQ(o.m_relative_height, static_cast<int>(expected.z));  // slope 1, bias 0, truncated
    EXPECT_EQ(o.m_cnn_bb.type, CNN_OBJECT_TYPE_BACKGROUND);
    // The centroid of the 13 x 13 outline from (150, 110) is (156.5, 116.5), stored truncated,
    // with the plateau's disparity as z.
    EXPECT_EQ(o.m_centroid_point, cv::Point3i(156, 116, 12));
    EXPECT_GT(o.m_confidence, 0.5);
    EXPECT_LE(o.m_confidence, 1.0);

    // The layers the objects came from are handed out on request.
    std::vector<ContourLayer> layers;
    std::vector<ObjMeta> again;
    tree.to_object_list(tree.m_config_params, again, layers, &world.transformer, &world.curve);
    // A plateau of 12 yields layers at depths 0 to 11.
    EXPECT_EQ(layers.size(), 12u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].m_confidence, o.m_confidence);
}

// A relative height that is not finite or lies beyond the int range (from a height
// curve of such biases) refuses the object instead of being truncated into an int.
TEST_F(ContourTreeTest, HeightsBeyondTheIntRangeAreRefused) {
    sensor_fixture::World world;
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    foreground(cv::Rect(150, 110, 14, 14)).setTo(12);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double bias;
        size_t objects;
    } cases[] = {
        {"flat ground", 0, 1},
        {"high but within the int range", 2e9, 1},
        {"above the int range", 2.2e9, 0},
        {"below the int range", -2.2e9, 0},
        {"far above", 1e300, 0},
        {"infinite", inf, 0},
        {"minus infinite", -inf, 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // 601 entries of a constant bias with slope 1, so the relative height is the absolute
        // height plus the bias.
        GroundHeightCurve curve(sensor_fixture::curve_locations(), cv::Mat(601, 1, CV_64F, cv::Scalar(c.bias)),
                                cv::Mat::ones(601, 1, CV_64F));
        ContourTree tree(sensor_fixture::core_config());
        std::vector<ObjMeta> objects;
        tree.foreground_image_to_object_list(foreground, objects, &world.transformer, &curve);
        EXPECT_EQ(objects.size(), c.objects) << c.name;
        if (c.objects == 1 && objects.size() == 1) {
            // Truncation to an int moves the relative height by less than 1.
            EXPECT_NEAR(objects[0].m_relative_height, c.bias + objects[0].m_absolute_height, 1.0) << c.name;
        }
    }
}

// The height score of a height that is not finite or lies beyond the int range is 0.
TEST_F(ContourTreeTest, HeightScoreOfHeightsBeyondTheIntRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double h;
        double score;
    } heights[] = {{std::numeric_limits<double>::quiet_NaN(), 0}, {inf, 0}, {-inf, 0}, {1e300, 0},
                   {-1e300, 0},   {4294967296.0 + 150, 0}, {-4294967296.0 + 150, 0}, {2147483647.0, 0},
                   {-2147483648.0, 0}, {150.9, 1}};
    for (const auto& c : heights) {
        ObjMeta o;
        o.m_relative_height = c.h;
        EXPECT_DOUBLE_EQ(height_confidence_of_object(o), c.score) << c.h;
    }
}

TEST_F(ContourTreeTest, DescendantClimbsOnlyThroughLargeEnoughNodes) {
    sensor_fixture::World world;
    ContourTree tree(sensor_fixture::core_config());
    cv::Mat foreground = cv::Mat::zeros(240, 320, CV_16S);
    foreground(cv::Rect(150, 110, 14, 14)).setTo(3);  // area 169 per level
    tree.load_foreground_image(foreground);
    ASSERT_EQ(tree.m_contour_list.size(), 3u);
    ContourNode top;
    // Starting from the layer-0 node, the climb goes up through each 169-area node to the top at
    // depth 2. Starting from the top node, it returns that same node.
    tree.descendant_of_node(tree.m_config_params, &world.transformer, tree.m_contour_list[0].contour_list[0], top);
    EXPECT_EQ(top.depth, 2);
    ContourNode same;
    tree.descendant_of_node(tree.m_config_params, &world.transformer, tree.m_contour_list[2].contour_list[0], same);
    EXPECT_EQ(same.depth, 2);
    EXPECT_TRUE(contours_are_the_same(same.contour, tree.m_contour_list[2].contour_list[0].contour));
}

}  // namespace
