// Disparity layers of a contour, the top-layer centroid and its search line, the
// height search along a line and foreground thresholding.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CoordinateTransformer.h"
#include "core/GroundHeightCurve.h"
#include "core/utils.h"
#include "log_capture.h"
#include "sensor_fixture.h"

namespace {

// Each test starts with the capturing sink installed and an empty log, so log() holds only what
// the library wrote during that test.
class LayersTest : public LogCaptureTest {};

// Corners go top-left, top-right, bottom-right, bottom-left and are inclusive, so box(10, 10, 19,
// 19) covers 10 x 10 pixels and gives rect (10, 10, 10, 10).
std::vector<cv::Point> box(int x0, int y0, int x1, int y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

struct Fill {
    bool ok = false;
    cv::Rect rect;
    // Each entry is (x, y, value), with x and y relative to rect; the clipping test adds rect.x
    // and rect.y back to reach image pixels.
    std::vector<cv::Point3i> points;
    int max_value = -1;
    std::map<int, int> counts;
    std::map<int, std::vector<cv::Point3i>> values;
};

Fill fill(const cv::Mat& image, const std::vector<cv::Point>& contour) {
    Fill f;
    f.ok = get_fill_convex_cpp(image, contour, f.rect, f.points, f.max_value, f.counts, f.values);
    return f;
}

// Box (10, 10)-(19, 19) on a 40 x 40 image: 14 pixels at 20, 30 at 19, the rest 1.
cv::Mat layered_image(int top_count = 14) {
    cv::Mat image(40, 40, CV_16UC1, cv::Scalar(0));
    image(cv::Rect(10, 10, 10, 10)).setTo(1);
    image(cv::Rect(10, 10, 10, 1)).setTo(20);
    // Row 11 adds top_count - 10 more top pixels: 4 by default for 14 in all, or 5 with 15, which
    // the centroid test needs.
    image(cv::Rect(10, 11, top_count - 10, 1)).setTo(20);
    // Rows 12 to 14 give 30 pixels at 19, leaving 100 - 14 - 30 = 56 at 1.
    image(cv::Rect(10, 12, 10, 3)).setTo(19);
    return image;
}

TEST_F(LayersTest, ConvexFillCollectsInsidePixels) {
    cv::Mat image = layered_image();
    Fill f = fill(image, box(10, 10, 19, 19));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.rect, cv::Rect(10, 10, 10, 10));
    EXPECT_EQ(f.points.size(), 100u);
    EXPECT_EQ(f.max_value, 20);
    EXPECT_EQ(f.counts, (std::map<int, int>{{1, 56}, {19, 30}, {20, 14}}));
    // The first point is the box corner (10, 10), stored relative to rect as (0, 0).
    EXPECT_EQ(f.points.front(), cv::Point3i(0, 0, 20));
    EXPECT_EQ(f.values[19].front(), cv::Point3i(0, 2, 19));

    // All zero: the maximum stays 1.
    cv::Mat zeros(40, 40, CV_8UC1, cv::Scalar(0));
    Fill z = fill(zeros, box(10, 10, 19, 19));
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.max_value, 1);
    // The zero pixels are still counted, all 100 of them under value 0.
    EXPECT_EQ(z.counts[0], 100);

    // A pixel outside the polygon whose disparity is 255 counts as inside.
    cv::Mat marked(20, 20, CV_16UC1, cv::Scalar(3));
    marked.at<ushort>(9, 9) = 255;
    // The triangle (0, 0), (9, 0), (0, 9) starts at the image origin, so box and image coordinates
    // agree, and (9, 9) lies past its hypotenuse.
    Fill t = fill(marked, {{0, 0}, {9, 0}, {0, 9}});
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.values[255], (std::vector<cv::Point3i>{{9, 9, 255}}));
    EXPECT_EQ(log(), "");

    // No contour: no box.
    Fill e = fill(image, {});
    // The failure comes from cutting the bounding rectangle out of the image, and that check's
    // expression is logged.
    EXPECT_FALSE(e.ok);
    EXPECT_NE(log().find("expression:opencv_submat(tmp_disparity_image, out_bounding_rect, tmp_disparity_image, true)"),
              std::string::npos);
}

TEST_F(LayersTest, ContoursPastAnyEdgeAreClipped) {
    cv::Mat image(20, 20, CV_16UC1, cv::Scalar(5));
    image.at<ushort>(0, 0) = 30;
    image.at<ushort>(4, 4) = 31;
    image.at<ushort>(19, 19) = 32;
    // Each case pairs a contour with its clipped rectangle and one image pixel that must appear
    // among the points; box(-5, 2, 4, 8) spans x -5..4 and y 2..8, so x 0..4 remains: (0, 2, 5,
    // 7).
    const struct {
        std::vector<cv::Point> contour;
        cv::Rect rect;
        cv::Point corner;  // an image pixel inside, with its value
        int value;
    } cases[] = {
        {box(-5, -5, 4, 4), {0, 0, 5, 5}, {4, 4}, 31},
        {box(-5, 2, 4, 8), {0, 2, 5, 7}, {4, 4}, 31},
        {box(15, 15, 25, 25), {15, 15, 5, 5}, {19, 19}, 32},
        {box(-3, -3, 30, 30), {0, 0, 20, 20}, {0, 0}, 30},
    };
    for (const auto& c : cases) {
        Fill f = fill(image, c.contour);
        ASSERT_TRUE(f.ok) << c.rect;
        EXPECT_EQ(f.rect, c.rect);
        // The point count equals the clipped area, so these rectangles are filled pixel for pixel.
        EXPECT_EQ(f.points.size(), static_cast<size_t>(c.rect.area()));
        // Outputs plus the rectangle's corner are image coordinates.
        bool found = false;
        for (const cv::Point3i& p : f.points) {
            EXPECT_EQ(p.z, image.at<ushort>(p.y + f.rect.y, p.x + f.rect.x));
            found = found || (p.x + f.rect.x == c.corner.x && p.y + f.rect.y == c.corner.y && p.z == c.value);
        }
        EXPECT_TRUE(found) << c.rect;
    }
    // A box wholly left of and above the image, and one starting at x = 20 on a 20-wide image,
    // share no pixel with it, so both calls fail.
    EXPECT_FALSE(fill(image, box(-10, -10, -1, -1)).ok);
    EXPECT_FALSE(fill(image, box(20, 0, 25, 5)).ok);
}

TEST_F(LayersTest, TopLayerCentroidAndSearchLine) {
    cv::Point centroid;
    std::vector<cv::Point3d> line;
    int max_value = 0;
    ASSERT_TRUE(get_max_layer_centroid_and_search_line_of_contour(layered_image(), box(10, 10, 19, 19), centroid, line,
                                                                  max_value, 0));
    // Threshold 19: 44 pixels weighted by disparity; centroid (4, 2) in the box.
    EXPECT_EQ(max_value, 20);
    // The top layer holds only 14 pixels, under the 15 the next cases require, so the 30 pixels at
    // 19 join it; (4, 2) plus the box corner gives (14, 12).
    EXPECT_EQ(centroid, cv::Point(14, 12));
    // The line crosses the box on the centroid's row, x 10 to 19 on row 12, each point with z 19.
    ASSERT_EQ(line.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(line[i], cv::Point3d(10 + i, 12, 19));
    }

    // Exactly 15 pixels at the top: that layer alone.
    line = {cv::Point3d(1, 1, 1)};
    ASSERT_TRUE(get_max_layer_centroid_and_search_line_of_contour(layered_image(15), box(10, 10, 19, 19), centroid,
                                                                  line, max_value, 0));
    // m10 = 20 * (45 + 10), m01 = 20 * 5, m00 = 300: centroid (3, 0) in the box.
    EXPECT_EQ(centroid, cv::Point(13, 10));
    ASSERT_EQ(line.size(), 11u);
    EXPECT_EQ(line[0], cv::Point3d(11, 11, 1));  // points already there move as well
    EXPECT_EQ(line[1], cv::Point3d(10, 10, 20));
    EXPECT_EQ(log(), "");

    // No layer of 15 pixels.
    cv::Mat zeros(40, 40, CV_16UC1, cv::Scalar(0));
    EXPECT_FALSE(get_max_layer_centroid_and_search_line_of_contour(zeros, box(10, 10, 19, 19), centroid, line,
                                                                   max_value, 0));
    // With every pixel 0 the maximum is still reported as 1, and the call fails on its threshold
    // check.
    EXPECT_EQ(max_value, 1);
    EXPECT_NE(log().find("expression:disparity_threshold > 0, line:"), std::string::npos);
    clear_log();
    // A contour needs at least 4 points, so the two-point one fails that logged check.
    EXPECT_FALSE(get_max_layer_centroid_and_search_line_of_contour(zeros, {{1, 1}, {2, 2}}, centroid, line, max_value, 0));
    EXPECT_NE(log().find("in_contour.size() >= 4"), std::string::npos);

    // A box past the left edge keeps its centroid in image coordinates.
    cv::Mat flat(20, 20, CV_16UC1, cv::Scalar(0));
    // An 11 x 11 block of 7 at the origin; box(-10, 0, 10, 10) clips to x 0..10 and y 0..10, whose
    // equal-weight centroid is (5, 5).
    flat(cv::Rect(0, 0, 11, 11)).setTo(7);
    line.clear();
    ASSERT_TRUE(get_max_layer_centroid_and_search_line_of_contour(flat, box(-10, 0, 10, 10), centroid, line, max_value,
                                                                  0));
    EXPECT_EQ(centroid, cv::Point(5, 5));
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), cv::Point3d(0, 5, 7));
}

TEST_F(LayersTest, ShrinkNarrowsTheBoxByItsSmallerWidth) {
    // Top edge 45 wide, bottom 50: 0.1 removes 4 pixels each side.
    cv::Mat image(12, 60, CV_16UC1, cv::Scalar(40));
    image.col(3).setTo(100);
    image.col(4).setTo(50);
    image.col(47).setTo(120);
    const std::vector<cv::Point> quad = {{0, 0}, {45, 0}, {50, 10}, {0, 10}};
    cv::Point centroid;
    std::vector<cv::Point3d> line;
    int max_value = 0;
    // Shrinking by 0.1 of the narrower 45-pixel edge takes 4 pixels (4.5 cut down) off each side
    // of x 0..50, leaving columns 4..46, so 100 and 120 drop out and column 4's 50 is the maximum.
    ASSERT_TRUE(get_max_layer_centroid_and_search_line_of_contour(image, quad, centroid, line, max_value, 0.1));
    EXPECT_EQ(max_value, 50);
    ASSERT_TRUE(get_max_layer_centroid_and_search_line_of_contour(image, quad, centroid, line, max_value, 0.0));
    // Without shrinking, column 47 lies inside the quad on its lower rows, so 120 is the maximum.
    EXPECT_EQ(max_value, 120);
}

TEST_F(LayersTest, HeightSearchAlongTheLine) {
    track_core_config_t config = sensor_fixture::core_config();
    kdu_intrinsic_config_t intrinsic = sensor_fixture::intrinsic();
    kdu_transformer_config_t transform = sensor_fixture::transform();
    CoordinateTransformer transformer(config, &intrinsic, &transform);
    cv::Mat location = (cv::Mat_<int>(2, 1) << 0, 32);
    cv::Mat bias = (cv::Mat_<double>(2, 1) << 0, 0);
    cv::Mat slope = (cv::Mat_<double>(2, 1) << 1, 1);
    GroundHeightCurve curve(location, bias, slope);
    cv::Mat disparity(240, 320, CV_16SC1, cv::Scalar(9));

    escalator_log_config_t speed;
    speed.open_speed_log = true;
    escalator_init_log(speed);

    cv::Point3i head(-1, -1, -1), centroid;
    cv::Point3d world;
    // Three entries share pixel (160, 120) with disparities -5, 12 and 10; the search picks the
    // one with 12, not the first listed entry nor the other pixel.
    std::vector<cv::Point3i> line = {{200, 100, 10}, {160, 120, -5}, {160, 120, 12}, {160, 120, 10}};
    ASSERT_TRUE(max_height_location_in_contour({}, disparity, &transformer, &curve, head, world, centroid, line));
    EXPECT_EQ(head, cv::Point3i(160, 120, 12));
    EXPECT_NEAR(world.z, 400 - 4800.0 / 17, 0.006);
    EXPECT_EQ(centroid, cv::Point3i(0, 0, 9));
    EXPECT_NE(log().find("max_height_location_in_contour get_max_layer_centroid_and_search_line_of_contour "),
              std::string::npos);

    clear_log();
    std::vector<cv::Point3i> empty;
    head = cv::Point3i(-1, -1, -1);
    // An empty line fails and leaves head as it was.
    EXPECT_FALSE(max_height_location_in_contour({}, disparity, &transformer, &curve, head, world, centroid, empty));
    EXPECT_EQ(head, cv::Point3i(-1, -1, -1));
    const std::string text = log();
    const size_t first = text.find("get_max_layer_centroid_and_search_line_of_contour");
    const size_t second = text.find("max_height_location_in_contour find max height location ");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("failed."), std::string::npos);  // the final assertion is silent

    EXPECT_FALSE(max_height_location_in_contour({}, disparity, nullptr, &curve, head, world, centroid, line));
}

TEST_F(LayersTest, ForegroundByThreshold) {
    track_core_config_t config = sensor_fixture::core_config();
    cv::Mat background(240, 320, CV_16SC1, cv::Scalar(10));
    // Every pixel is 3 above the background, which equals the threshold and is dropped; only a
    // larger difference, as 14 - 10, is kept.
    cv::Mat disparity(240, 320, CV_16SC1, cv::Scalar(13));
    disparity.at<short>(5, 100) = 14;
    disparity.at<short>(5, 15) = 99;   // inside the left band of disparity_range columns
    // Column 16 is the first outside that band, so its 99 is kept while column 15's is zeroed.
    disparity.at<short>(5, 16) = 99;
    disparity.at<short>(7, 200) = -32768;
    cv::Mat foreground;
    ASSERT_TRUE(obj_track_extract_foreground_with_threshold(config, disparity, background, 3, foreground));
    // The result keeps the disparity values themselves in 16-bit signed form, not a mask.
    EXPECT_EQ(foreground.type(), CV_16SC1);
    EXPECT_EQ(cv::countNonZero(foreground), 2);
    EXPECT_EQ(foreground.at<short>(5, 100), 14);
    EXPECT_EQ(foreground.at<short>(5, 16), 99);
    EXPECT_EQ(foreground.at<short>(5, 15), 0);

    // Views of larger images are read row by row correctly.
    cv::Mat wide_disparity(240, 400, CV_16SC1, cv::Scalar(0));
    disparity.copyTo(wide_disparity(cv::Rect(40, 0, 320, 240)));
    // A 320-wide view into a 400-wide image has a row step larger than its width, so its rows are
    // not contiguous.
    cv::Mat view = wide_disparity(cv::Rect(40, 0, 320, 240));
    cv::Mat from_view;
    ASSERT_TRUE(obj_track_extract_foreground_with_threshold(config, view, background, 3, from_view));
    EXPECT_EQ(cv::countNonZero(from_view != foreground), 0);
    EXPECT_EQ(log(), "");

    const struct {
        cv::Mat disparity, background;
        const char* expression;
    } bad[] = {
        {cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)), background, "in_disparity.type() == CV_16S"},
        {disparity, cv::Mat(240, 320, CV_16UC1, cv::Scalar(0)), "in_background.type() == CV_16S"},
        {cv::Mat(320, 240, CV_16SC1, cv::Scalar(0)), background, "in_disparity.rows == in_config_params.image_height"},
        {disparity, cv::Mat(), "in_background.rows == in_config_params.image_height"},
    };
    for (const auto& b : bad) {
        clear_log();
        EXPECT_FALSE(obj_track_extract_foreground_with_threshold(config, b.disparity, b.background, 3, foreground));
        EXPECT_NE(log().find(std::string("expression:") + b.expression + ", line:"), std::string::npos) << log();
    }
    clear_log();
    track_core_config_t invalid = config;
    invalid.ground_height = 0;
    EXPECT_FALSE(obj_track_extract_foreground_with_threshold(invalid, disparity, background, 3, foreground));
    EXPECT_NE(log().find("expression:core_config_is_valid(in_config_params), line:"), std::string::npos);
}

}  // namespace
