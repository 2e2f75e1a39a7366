// Disparity, camera and world conversions, image scaling and the ground height curve.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CoordinateTransformer.h"
#include "core/GroundHeightCurve.h"
#include "log_capture.h"

namespace {

// Focal lengths 400, baseline 12, disparity shift 5, principal point (160, 120).
track_core_config_t core_config() {
    // Exercises CoordinateTransformer and GroundHeightCurve on a small overhead stereo setup.
    // core_config and intrinsic_config give the disparity-to-camera numbers, and
    // overhead_transform adds the camera-to-world frame that the world conversions need. Expected
    // values are worked by hand: disparity plus shift 5 gives depth 400 x 12 / d, the principal
    // point offsets x and y, and world z is 400 minus the camera depth. The curve maps an integer
    // world x to a bias and a slope, with relative height = slope x absolute + bias. Failures
    // return false or a zero point and are checked through the log captured by LogCaptureTest.
    track_core_config_t c;
    c.camera.baseline = 12.0f;
    c.camera.remap_parameter.x_focal_length = 400;
    c.camera.remap_parameter.y_focal_length = 400;
    c.camera.remap_parameter.disparity_shift = 5;
    c.camera.disparity_range = 32;
    c.image_width = 320;
    c.image_height = 240;
    return c;
}

kdu_intrinsic_config_t intrinsic_config() {
    kdu_intrinsic_config_t k;
    // Supplies the principal point (160, 120); without it the centre column is 0, as the scaling
    // test shows.
    k.disparity_left_intrinsic = (cv::Mat_<double>(3, 3) << 400, 0, 160, 0, 400, 120, 0, 0, 1);
    return k;
}

// Camera 400 units above the world origin, looking straight down its z axis.
kdu_transformer_config_t overhead_transform(cv::Vec3d rotation = cv::Vec3d(0, 0, 0)) {
    kdu_transformer_config_t t;
    t.rotation_mat = (cv::Mat_<double>(3, 1) << rotation[0], rotation[1], rotation[2]);
    // With zero rotation, world x and y equal camera x and y and world z is 400 minus the camera
    // depth, so depth 320 becomes height 80.
    t.translation_mat = (cv::Mat_<double>(3, 1) << 0, 0, 400);
    t.inited = true;
    return t;
}

class TransformerTest : public LogCaptureTest {};

void expect_point_near(const cv::Point3d& a, const cv::Point3d& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(TransformerTest, DisparityAndCameraRoundTrip) {
    track_core_config_t config = core_config();
    kdu_intrinsic_config_t intrinsic = intrinsic_config();
    CoordinateTransformer transformer(config, &intrinsic, nullptr);
    // The transformer keeps its own copies.
    config.camera.baseline = 99;
    // Either change would show in the results below: baseline 99 would give depth 400 x 99 / 15 =
    // 2640, and a principal column of 0 would move x at u = 200 from 32 to 160.
    intrinsic.disparity_left_intrinsic.at<double>(0, 2) = 0;

    // Disparity 10 plus shift 5 is 15, so depth is 400 x 12 / 15 = 320. u = 200 is 40 right of
    // centre, giving x = 40 x 320 / 400 = 32, and v = 100 gives y = -16.
    expect_point_near(transformer.image_disparity_to_camera320_coordinate({160, 120, 10}), {0, 0, 320});
    expect_point_near(transformer.camera320_coordinate_to_image_disparity({0, 0, 320}), {160, 120, 10});
    expect_point_near(transformer.image_disparity_to_camera320_coordinate({200, 100, 10}), {32, -16, 320});
    expect_point_near(transformer.camera320_coordinate_to_image_disparity({32, -16, 320}), {200, 100, 10});
    // 9.9 is taken as 9 before the shift.
    expect_point_near(transformer.image_disparity_to_camera320_coordinate({160, 120, 9.9}), {0, 0, 4800.0 / 14});
    expect_point_near(transformer.image_disparity_to_camera640_coordinate({200, 100, 10}), {32, -16, 320});
    expect_point_near(transformer.camera640_coordinate_to_image_disparity({32, -16, 320}), {200, 100, 10});
    expect_point_near(transformer.camera320_coordinate_to_camera640_coordinate({1, 2, 3}), {1, 2, 3});
    expect_point_near(transformer.camera640_coordinate_to_camera320_coordinate({1, 2, 3}), {1, 2, 3});
    // get_original_disparity adds the shift of 5 and get_shifted_disparity removes it.
    EXPECT_EQ(get_original_disparity(10, config.camera.remap_parameter), 15);
    EXPECT_EQ(get_shifted_disparity(15, config.camera.remap_parameter), 10);
    EXPECT_EQ(log(), "");

    // An unshifted disparity of 0 gives the zero point silently; a zero depth is logged.
    expect_point_near(transformer.image_disparity_to_camera320_coordinate({160, 120, -5}), {0, 0, 0});
    expect_point_near(transformer.image_disparity_to_camera640_coordinate({160, 120, -5}), {0, 0, 0});
    EXPECT_EQ(log(), "");
    // Going from camera back to disparity with z 0 would divide by zero, so the call returns the
    // zero point and logs the failed check.
    expect_point_near(transformer.camera320_coordinate_to_image_disparity({1, 1, 0}), {0, 0, 0});
    EXPECT_NE(log().find("expression:in_camera_320_point.z != 0, line:"), std::string::npos);
    clear_log();
    expect_point_near(transformer.camera640_coordinate_to_image_disparity({1, 1, 0}), {0, 0, 0});
    EXPECT_NE(log().find("expression:in_camera640_point.z != 0, line:"), std::string::npos);
}

TEST_F(TransformerTest, WorldRoundTrips) {
    track_core_config_t config = core_config();
    kdu_intrinsic_config_t intrinsic = intrinsic_config();
    kdu_transformer_config_t transform = overhead_transform();
    CoordinateTransformer transformer(config, &intrinsic, &transform);

    // Camera depth 320 lies 80 above the world origin, and the reverse conversion restores it.
    expect_point_near(transformer.camera640_coordinate_to_world_coordinate({0, 0, 320}), {0, 0, 80});
    expect_point_near(transformer.world_coordinate_to_camera640_coordinate({0, 0, 80}), {0, 0, 320});

    cv::Point3d world;
    ASSERT_TRUE(transformer.image_point_to_world_point(200, 100, 10, world));
    expect_point_near(world, {32, -16, 80});
    ASSERT_TRUE(transformer.image_point_to_world_point_complex({161, 120, 9}, world));
    // 4800 / 14 = 342.857...; x = 342.857 / 400 = 0.857... -> rounded to 2 decimals.
    expect_point_near(world, {0.86, 0, 57.14});

    cv::Point3d disparity;
    ASSERT_TRUE(transformer.world_point_to_disparity_point(32, -16, 80, disparity));
    expect_point_near(disparity, {200, 100, 10});
    ASSERT_TRUE(transformer.world_point_to_disparity_point_complex(0, 0, 80, disparity));
    expect_point_near(disparity, {160, 120, 10});

    // A disparity of -5 has no depth, so the world conversion fails without a log entry, like the
    // camera conversion.
    EXPECT_FALSE(transformer.image_point_to_world_point(160, 120, -5, world));
    EXPECT_EQ(log(), "");

    cv::Point2d colour;
    // The 320-wide point (200, 100) doubles to (400, 200) in the 640 image.
    ASSERT_TRUE(transformer.world_point_to_image640_point({32, -16, 80}, colour));
    EXPECT_EQ(colour, cv::Point2d(400, 200));

    // A rotated installation converts back and forth as well.
    kdu_transformer_config_t rotated = overhead_transform(cv::Vec3d(0.1, -0.2, 0.3));
    CoordinateTransformer tilted(config, &intrinsic, &rotated);
    const cv::Point3d camera(12.5, -40.25, 333.0);
    // The rotation vector (0.1, -0.2, 0.3) checks that the two world conversions invert each other
    // within 1e-9.
    expect_point_near(tilted.world_coordinate_to_camera640_coordinate(tilted.camera640_coordinate_to_world_coordinate(camera)),
                      camera, 1e-9);
}

TEST_F(TransformerTest, WithoutWorldFrameTheWorldConversionsRefuse) {
    track_core_config_t config = core_config();
    kdu_intrinsic_config_t intrinsic = intrinsic_config();
    kdu_transformer_config_t not_inited = overhead_transform();
    not_inited.inited = false;
    // A null transform and one marked not inited both count as having no world frame.
    for (const kdu_transformer_config_t* transform : {static_cast<const kdu_transformer_config_t*>(nullptr),
                                                      static_cast<const kdu_transformer_config_t*>(&not_inited)}) {
        CoordinateTransformer transformer(config, &intrinsic, transform);
        clear_log();
        cv::Point2d colour(-1, -1);
        EXPECT_FALSE(transformer.world_point_to_image640_point({0, 0, 80}, colour));
        // A failing call leaves colour untouched, but it clears the region list.
        EXPECT_EQ(colour, cv::Point2d(-1, -1));
        EXPECT_NE(log().find("expression:m_transformer_config.inited, line:"), std::string::npos);
        cv::Point3d world(7, 7, 7);
        EXPECT_FALSE(transformer.image_point_to_world_point(160, 120, 10, world));
        std::vector<cv::Point2d> region = {{1, 1}};
        EXPECT_FALSE(transformer.world_region_to_image_region(cv::Rect(0, 0, 8, 16), config, 80, region));
        EXPECT_TRUE(region.empty());
        // Disparity and camera conversions still work.
        expect_point_near(transformer.image_disparity_to_camera320_coordinate({160, 120, 10}), {0, 0, 320});
    }

    // A malformed transform leaves the transformer without a world frame.
    kdu_transformer_config_t malformed = overhead_transform();
    malformed.translation_mat = cv::Mat::zeros(2, 1, CV_64F);
    CoordinateTransformer broken(config, &intrinsic, &malformed);
    cv::Point3d world;
    EXPECT_FALSE(broken.image_point_to_world_point(160, 120, 10, world));
}

TEST_F(TransformerTest, ScalingBetweenImages) {
    track_core_config_t config = core_config();
    CoordinateTransformer transformer(config, nullptr, nullptr);
    // Going from 640 to 320 halves and truncates toward zero, so -1.5 becomes -1 and 2.5 becomes
    // 2. Going from 320 to 640 doubles and keeps two decimals, so 2.469 becomes 2.47.
    EXPECT_EQ(transformer.image640_to_image320_coordinate({-3, 5}), cv::Point(-1, 2));
    EXPECT_EQ(transformer.image320_to_image640_coordinate({1.2345, -2.5}), cv::Point2d(2.47, -5));
    EXPECT_EQ(transformer.image320_rect_to_image640_rect({cv::Rect(10, 20, 30, 40)}),
              (std::vector<cv::Rect>{cv::Rect(40, 400, 80, 60)}));
    std::vector<std::vector<cv::Point>> contours = {{{1, 2}, {-3, 5}}, {}};
    EXPECT_EQ(transformer.image320_contour_to_image640_contour(contours),
              (std::vector<std::vector<cv::Point>>{{{2, 4}, {-6, 10}}, {}}));
    // Halving contours truncates the same way, 1 to 0 and -3 to -1, and an empty contour stays
    // empty.
    EXPECT_EQ(transformer.image640_contour_to_image320_contour(contours),
              (std::vector<std::vector<cv::Point>>{{{0, 1}, {-1, 2}}, {}}));
    // Without the principal point the centre column is 0.
    expect_point_near(transformer.image_disparity_to_camera320_coordinate({0, 0, 10}), {0, 0, 320});
}

TEST_F(TransformerTest, WorldRectangleToImagePolygon) {
    track_core_config_t config = core_config();
    kdu_intrinsic_config_t intrinsic = intrinsic_config();
    kdu_transformer_config_t transform = overhead_transform();
    CoordinateTransformer transformer(config, &intrinsic, &transform);

    std::vector<cv::Point2d> region = {{9, 9}, {9, 9}};
    // At height 80 the depth is 320, so u = 400 x 8 / 320 + 160 = 170 and v = 400 x 16 / 320 + 120
    // = 140. The corners come in the order (0, 0), (8, 0), (8, 16), (0, 16) and replace the two
    // placeholder points.
    ASSERT_TRUE(transformer.world_region_to_image_region(cv::Rect(0, 0, 8, 16), config, 80, region));
    EXPECT_EQ(region, (std::vector<cv::Point2d>{{160, 120}, {170, 120}, {170, 140}, {160, 140}}));

    // Heights above a ground that rises by 10 at x = 8.
    cv::Mat location = (cv::Mat_<int>(2, 1) << 0, 8);
    cv::Mat bias = (cv::Mat_<double>(2, 1) << 0, -10);
    cv::Mat slope = (cv::Mat_<double>(2, 1) << 1, 1);
    // With relative = slope x absolute + bias, a relative 80 at x = 8 is an absolute 90.
    GroundHeightCurve curve(location, bias, slope);
    std::vector<cv::Point> ground_region = {{1, 1}};
    ASSERT_TRUE(transformer.world_region_to_image_region_with_ground_height(cv::Rect(0, 0, 8, 16), config, 80,
                                                                            ground_region, &curve));
    // At x = 8 the world height is 90: depth 310, u = 400 * 8 / 310 + 160 = 170.32.
    EXPECT_EQ(ground_region, (std::vector<cv::Point>{{160, 120}, {170, 120}, {170, 140}, {160, 140}}));
    // Without a curve the call fails and clears the list.
    EXPECT_FALSE(transformer.world_region_to_image_region_with_ground_height(cv::Rect(0, 0, 8, 16), config, 80,
                                                                             ground_region, nullptr));
    EXPECT_TRUE(ground_region.empty());
}

TEST_F(TransformerTest, RelativeHeightsThroughTheCurve) {
    track_core_config_t config = core_config();
    kdu_intrinsic_config_t intrinsic = intrinsic_config();
    kdu_transformer_config_t transform = overhead_transform();
    CoordinateTransformer transformer(config, &intrinsic, &transform);
    cv::Mat location = (cv::Mat_<int>(2, 1) << 0, 32);
    cv::Mat bias = (cv::Mat_<double>(2, 1) << -5, 2.5);
    cv::Mat slope = (cv::Mat_<double>(2, 1) << 1, 0.5);
    GroundHeightCurve curve(location, bias, slope);

    cv::Point3d absolute, relative;
    // At x = 32 the curve gives 0.5 x 80 + 2.5 = 42.5; at x = 0 it gives 80 - 5 = 75.
    ASSERT_TRUE(transformer.image_point_to_world_relative_point(200, 100, 10, absolute, relative, &curve));
    expect_point_near(absolute, {32, -16, 80});
    expect_point_near(relative, {32, -16, 42.5});
    ASSERT_TRUE(transformer.image_point_to_world_relative_point(160, 120, 10, absolute, relative, &curve));
    expect_point_near(relative, {0, 0, 75});
    EXPECT_FALSE(transformer.image_point_to_world_relative_point(160, 120, -5, absolute, relative, &curve));
    EXPECT_FALSE(transformer.image_point_to_world_relative_point(160, 120, 10, absolute, relative, nullptr));

    // Rows are (u, v, disparity), and the output has one row of world x, y, z per input row, zero
    // where a row fails. The input matrix is not altered.
    cv::Mat points = (cv::Mat_<short>(3, 3) << 160, 120, 10, 200, 100, 10, 160, 120, -5);
    cv::Mat world;
    EXPECT_FALSE(transformer.image_point_list_to_world(points, world));  // the last row has no depth
    ASSERT_EQ(world.size(), cv::Size(3, 3));
    EXPECT_EQ(world.at<double>(0, 2), 80);
    EXPECT_EQ(world.at<double>(1, 0), 32);
    EXPECT_EQ(world.at<double>(2, 2), 0);
    EXPECT_EQ(points.at<short>(2, 2), -5);
    // rowRange shares the data of points without copying it.
    cv::Mat first_two = points.rowRange(0, 2);
    EXPECT_TRUE(transformer.image_point_list_to_world_complex(first_two, world));
}

TEST_F(TransformerTest, GroundHeightCurveLookups) {
    cv::Mat location = (cv::Mat_<int>(3, 1) << 100, 100, 12);
    cv::Mat bias = (cv::Mat_<double>(3, 1) << 1, 2, 3);
    cv::Mat slope = (cv::Mat_<double>(3, 1) << 0.5, 0.25, 2);
    GroundHeightCurve curve(location, bias, slope);
    // Positions are looked up by x alone, rounded to an integer, so 12.5 selects 12 and y 99 is
    // ignored.
    EXPECT_EQ(curve.bias_of_position({100, 0}), 2);  // a repeated position keeps the later row
    EXPECT_EQ(curve.slope_of_position({100, 0}), 0.25);
    EXPECT_EQ(curve.bias_of_position({12.5, 99}), 3);  // 12.5 selects 12
    // Relative = 2 x 10 + 3 = 23, and absolute = (23 - 3) / 2 = 10. At x 100, 0.25 / 3 + 2 =
    // 2.0833 is kept to two decimals.
    EXPECT_DOUBLE_EQ(curve.get_relative_height(10, {12, 0}), 23);
    EXPECT_DOUBLE_EQ(curve.get_absolute_height(23, {12, 0}), 10);
    EXPECT_DOUBLE_EQ(curve.get_relative_height(1.0 / 3, {100, 0}), 2.08);
    EXPECT_EQ(log(), "");

    // 12.50002 selects 13, which is not listed: 0, silent while the error category is off.
    EXPECT_EQ(curve.bias_of_position({12.50002, 0}), 0);
    EXPECT_EQ(curve.get_relative_height(50, {7, 1}), 0);
    EXPECT_EQ(log(), "");
    escalator_log_config_t errors;
    errors.open_error_log = true;
    escalator_init_log(errors);
    EXPECT_EQ(curve.get_relative_height(50, {7, 1}), 0);
    // With error logging open, both lookups report the missing position, the slope lookup first.
    EXPECT_EQ(log(), "slope_of_position can't find position:(7.0,1.0)\nbias_of_position can't find position:(7.0,1.0)\n");

    // Where the slope is 0 no absolute height exists.
    clear_log();
    cv::Mat flat_slope = (cv::Mat_<double>(1, 1) << 0);
    cv::Mat one_location = (cv::Mat_<int>(1, 1) << 5);
    cv::Mat one_bias = (cv::Mat_<double>(1, 1) << 1);
    GroundHeightCurve flat(one_location, one_bias, flat_slope);
    // Absolute height divides by the slope, so a zero slope returns 0 and logs a failure.
    EXPECT_EQ(flat.get_absolute_height(10, {5, 0}), 0);
    EXPECT_NE(log().find("failed.\n"), std::string::npos);
}

TEST_F(TransformerTest, GroundHeightCurveBuildErrors) {
    cv::Mat location = (cv::Mat_<int>(2, 1) << 1, 2);
    cv::Mat bias = (cv::Mat_<double>(1, 1) << 1);
    cv::Mat slope = (cv::Mat_<double>(2, 1) << 1, 1);
    // A bias column of one row against two locations is rejected with a log line, and lookups then
    // return 0.
    GroundHeightCurve mismatched(location, bias, slope);
    EXPECT_EQ(log(), "GroundHeightCurve, m_location_mat.cols not equal to m_height_mat.cols!!!\n");
    EXPECT_EQ(mismatched.slope_of_position({1, 0}), 0);

    // A short slope column stops the building; earlier rows stay.
    clear_log();
    cv::Mat two_bias = (cv::Mat_<double>(2, 1) << 4, 5);
    cv::Mat one_slope = (cv::Mat_<double>(1, 1) << 3);
    GroundHeightCurve partial(location, two_bias, one_slope);
    EXPECT_NE(log().find("expression:opencv_get_mat_point_double_value(m_slope_mat, cv::Point(0, i), slope), line:"),
              std::string::npos);
    // Row 0 was stored before the missing slope of row 1 stopped the build.
    EXPECT_EQ(partial.bias_of_position({1, 0}), 4);
    EXPECT_EQ(partial.bias_of_position({2, 0}), 0);
}

}  // namespace
