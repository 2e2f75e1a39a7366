// Camera-to-world transform and height curve of a sensor directory.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "sensor_dir.h"
#include "temp_dir.h"
#include "utils/Tessan/AxisTransform_Tessan.h"

namespace {

using sensor_dir::write_yaml;

// Each test gets its own folder and writes axis.yml and initialize_params.yml into it before
// building AxisTransform_Tessan from the folder path with a height threshold of 60.
class AxisTransformTest : public LogCaptureTest {
protected:
    TempDir dir;

    // Origin form: baseline 60, focal length 300, principal point (160, 120), shift 0.
    void write_origin_form(int origin_x, int origin_y) {
        // The axis file gets baseline 60, disparity shift 0 and a projection with focal length 300
        // about (160, 120); the params file then places the world origin at (origin_x, origin_y)
        // under a camera ground height of 2500, using the flat curve.
        sensor_dir::write_axis(dir.path(), 60, 0, sensor_dir::projection(300, 160, 120));
        cv::Mat locations, slopes, biases;
        sensor_dir::flat_curve(locations, slopes, biases);
        sensor_dir::write_origin_params(dir.path(), origin_x, origin_y, 2500, locations, slopes, biases);
    }

    // A curve given by rows (position, slope, bias), origin form.
    void write_curve(const std::vector<cv::Vec3d>& rows) {
        // Positions are written as doubles, so fractional keys reach the reader; all three maps
        // get one row for each entry of rows.
        cv::Mat locations(static_cast<int>(rows.size()), 1, CV_64F);
        cv::Mat slopes(locations.size(), CV_64F);
        cv::Mat biases(locations.size(), CV_64F);
        for (int i = 0; i < locations.rows; ++i) {
            locations.at<double>(i) = rows[i][0];
            slopes.at<double>(i) = rows[i][1];
            biases.at<double>(i) = rows[i][2];
        }
        sensor_dir::write_origin_params(dir.path(), 0, 0, 2500, locations, slopes, biases);
    }

    // Each mismatch carries the case name, because the damaged-file test checks several cases in
    // one loop.
    static void expect_zero_axis(const AxisTransform_Tessan& t, const char* name) {
        EXPECT_EQ(t.m_baseline, 0) << name;
        EXPECT_EQ(t.m_disparity_shift, 0) << name;
        EXPECT_EQ(t.m_f320x, 0) << name;
        EXPECT_EQ(t.m_f320y, 0) << name;
        EXPECT_EQ(t.m_c320x, 0) << name;
        EXPECT_EQ(t.m_c320y, 0) << name;
    }
};

// Depth is focal length times baseline over disparity, and world z is the ground height minus
// depth: disparity 9 gives 300 x 60 / 9 = 2000 and z = 2500 - 2000 = 500; disparity 18 gives 1000
// and z = 1500. Offsets to the right of or below the principal point come out negative in world x
// and y.
TEST_F(AxisTransformTest, OriginFormRows) {
    write_origin_form(0, 0);
    AxisTransform_Tessan t(dir.path(), 60);
    EXPECT_EQ(t.m_height_threshold, 60);
    const struct {
        cv::Point3d image;
        cv::Point3d world;
    } cases[] = {
        {{160, 120, 9}, {0, 0, 500}},      // depth 2000
        {{190, 120, 9}, {-200, 0, 500}},   // 30 columns right at depth 2000 is 200 along -x
        {{160, 150, 9}, {0, -200, 500}},
        {{160, 120, 0}, {0, 0, 2500}},     // disparity 0: depth 0, at the camera
        {{160, 120, 18}, {0, 0, 1500}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.calc_world_point(c.image), c.world) << c.image;
    }
}

// The shift of -9 is added to the disparity. Disparity 9 becomes 0, which puts the point at
// (-origin_x, -origin_y, 2500) wherever it lies in the image. Disparity 18 becomes 9, giving depth
// 2000 and z 500 with the same -7 and 3 offsets.
TEST_F(AxisTransformTest, OriginOffsetsAndShift) {
    sensor_dir::write_axis(dir.path(), 60, -9, sensor_dir::projection(300, 160, 120));
    cv::Mat locations, slopes, biases;
    sensor_dir::flat_curve(locations, slopes, biases);
    sensor_dir::write_origin_params(dir.path(), 7, -3, 2500, locations, slopes, biases);
    AxisTransform_Tessan t(dir.path(), 60);
    // Shifted disparity 0: (-origin_x, -origin_y, ground height).
    EXPECT_EQ(t.calc_world_point({10, 20, 9}), cv::Point3d(-7, 3, 2500));
    EXPECT_EQ(t.calc_world_point({160, 120, 18}), cv::Point3d(-7, 3, 500));
}

// The world-from-camera rotation of a Rodrigues vector, by the test's own formula:
// R = cos t I + (1 - cos t) k k^T + sin t [k]x, inverted by transposing.
cv::Matx33d world_from_camera(const cv::Vec3d& r) {
    // The angle is the vector's length and the axis is its unit direction. K gives the cross
    // product with that axis, and transposing the orthonormal R inverts it.
    const double theta = cv::norm(r);
    const cv::Vec3d k = r / theta;
    const cv::Matx33d K(0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0);
    const cv::Matx33d R = std::cos(theta) * cv::Matx33d::eye() + (1 - std::cos(theta)) * (k * k.t()) +
                          std::sin(theta) * K;
    return R.t();
}

// The test rebuilds camera coordinates with shift 2 and principal point (119.5, 159.5), and the
// world point is W times (camera minus translation). calc_world_point returns that point with z
// negated and agrees only to 0.0051, which fits rounding to hundredths; camera_to_world gives the
// unrounded product with z unchanged.
TEST_F(AxisTransformTest, ExtrinsicForm) {
    const cv::Vec3d rotation(0.3, -2.8, 0.2);
    const cv::Vec3d translation(150, -40, 2600);
    sensor_dir::write_axis(dir.path(), 60, 2, sensor_dir::projection(300, 119.5, 159.5));
    cv::Mat locations, slopes, biases;
    sensor_dir::flat_curve(locations, slopes, biases);
    write_yaml(dir.file("initialize_params.yml"), [&](cv::FileStorage& fs) {
        fs << "transform_inited" << 1 << "height_curve_location_map" << locations << "height_curve_slope_map"
           << slopes << "height_curve_bias_map" << biases << "rotation" << cv::Mat(rotation) << "translation"
           << cv::Mat(cv::Matx13d(translation[0], translation[1], translation[2]));
    });
    AxisTransform_Tessan t(dir.path(), 60);
    ASSERT_TRUE(t.m_transform_inited);
    const cv::Matx33d W = world_from_camera(rotation);
    for (const cv::Point3d image : {cv::Point3d(0, 0, 7), cv::Point3d(239, 319, 30), cv::Point3d(100.5, 60, 12)}) {
        // For example, the point (0, 0, 7) has depth 300 x 60 / 9 = 2000, so its camera x is
        // -119.5 x 2000 / 300, about -796.67.
        const double depth = 300.0 * 60.0 / (image.z + 2);
        const cv::Vec3d camera((image.x - 119.5) * depth / 300.0, (image.y - 159.5) * depth / 300.0, depth);
        const cv::Vec3d w = W * (camera - translation);
        const cv::Point3d world = t.calc_world_point(image);
        EXPECT_NEAR(world.x, w[0], 0.0051) << image;
        EXPECT_NEAR(world.y, w[1], 0.0051) << image;
        EXPECT_NEAR(world.z, -w[2], 0.0051) << image;
        const cv::Point3d raw = t.camera_to_world(cv::Point3d(camera));
        EXPECT_NEAR(raw.x, w[0], 1e-6);
        EXPECT_NEAR(raw.z, w[2], 1e-6);
    }
    // In the extrinsic form the test expects calc_camera_point to return the origin.
    EXPECT_EQ(t.calc_camera_point({1, 2, 3}), cv::Point3d(0, 0, 0));
}

// A 2 x 2 rotation and an integer-typed translation are both rejected, each with a log line naming
// it. Both members stay all zero, and the rotation is still 3 x 3, so calc_world_point maps the
// point to the origin.
TEST_F(AxisTransformTest, ExtrinsicMembersThatAreNotVectorsCountAsMissing) {
    sensor_dir::write_axis(dir.path(), 60, 0, sensor_dir::projection(300, 160, 120));
    write_yaml(dir.file("initialize_params.yml"), [&](cv::FileStorage& fs) {
        fs << "transform_inited" << 1 << "rotation" << cv::Mat::eye(2, 2, CV_64F) << "translation"
           << cv::Mat(cv::Matx<int, 3, 1>(1, 2, 3));
    });
    AxisTransform_Tessan t(dir.path(), 60);
    EXPECT_EQ(cv::countNonZero(t.m_rotation), 0);
    EXPECT_EQ(t.m_rotation.size(), cv::Size(3, 3));
    EXPECT_EQ(cv::countNonZero(t.m_translation), 0);
    EXPECT_NE(log().find("rotation is not a 3-element real vector"), std::string::npos);
    EXPECT_NE(log().find("translation is not a 3-element real vector"), std::string::npos);
    // Zero rotation: every point maps to the origin.
    EXPECT_EQ(t.calc_world_point({10, 10, 9}), cv::Point3d(0, 0, 0));
}

TEST_F(AxisTransformTest, CurveKeys) {
    sensor_dir::write_axis(dir.path(), 60, 0, sensor_dir::projection(300, 160, 120));
    write_curve({{0, 1, 0}, {12, 2, 0}, {13, 3, 0}, {-3, 4, 0}, {12.9, 5, 0}});  // 12.9 truncates to 12
    AxisTransform_Tessan t(dir.path(), 60);
    const struct {
        double x;
        double slope;  // 0: not found
    } cases[] = {
        {12.5, 5}, {12.50002, 3}, {-0.4, 1}, {-2.5, 4}, {0.5, 1}, {0.50002, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {1e12, 0},
    };
    for (const auto& c : cases) {
        clear_log();
        EXPECT_EQ(t.slope_of_position({c.x, 4}), c.slope) << c.x;
        EXPECT_EQ(t.bias_of_position({c.x, 4}), 0) << c.x;
        if (c.slope == 0) {
            char line[96];
            snprintf(line, sizeof(line), "slope_of_position can't find position:(%.1f,%.1f)\n", c.x, 4.0);
            EXPECT_NE(log().find(line), std::string::npos) << c.x;
            snprintf(line, sizeof(line), "bias_of_position can't find position:(%.1f,%.1f)\n", c.x, 4.0);
            EXPECT_NE(log().find(line), std::string::npos) << c.x;
        } else {
            EXPECT_EQ(log(), "") << c.x;
        }
    }
}

// Absolute height is (relative - bias) / slope, as the assertion text shows, and relative height
// is its inverse: at key 10, 1700 x 1 - 300 = 1400 and (1400 + 300) / 1 = 1700. The point forms
// also round x and y to two decimals, so 10.004 becomes 10.0 and 2.675 becomes 2.67.
TEST_F(AxisTransformTest, RelativeAndAbsoluteHeights) {
    sensor_dir::write_axis(dir.path(), 60, 0, sensor_dir::projection(300, 160, 120));
    write_curve({{10, 1, -300}, {0, 1, 0}, {20, 0.000009, 5}});
    AxisTransform_Tessan t(dir.path(), 60);
    EXPECT_EQ(t.get_relative_height(1700, {10, 3}), 1400);
    EXPECT_EQ(t.get_absolute_height(1400, {10, 3}), 1700);
    EXPECT_EQ(t.get_relative_height(cv::Point3d(10.004, 2.675, 1700)), cv::Point3d(10.0, 2.67, 1400));
    EXPECT_EQ(t.get_absolute_height(cv::Point3d(10, 2, 1400)), cv::Point3d(10, 2, 1700));
    // Halves to even on the value times 100 as computed.
    const struct {
        double value;
        double rounded;
    } rounding[] = {{1.125, 1.12}, {1.135, 1.14}, {-1.125, -1.12}};
    for (const auto& r : rounding) {
        EXPECT_EQ(t.get_relative_height(r.value, {0, 0}), r.rounded) << r.value;
    }
    // A slope below 0.00001: the assertion and 0.
    clear_log();
    // Key 20 has slope 0.000009, which track_div refuses, so the failure is logged and the height
    // comes back as 0. The direct calls show that 0.0000099 is refused and leaves result at 7,
    // while -0.00001 is accepted.
    EXPECT_EQ(t.get_absolute_height(100, {20, 0}), 0);
    EXPECT_NE(log().find("expression:track_div(relative_height - bias_of_position(location), "
                         "slope_of_position(location), result)"),
              std::string::npos);
    double result = 7;
    EXPECT_FALSE(track_div(1, 0.0000099, result));
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(track_div(1, -0.00001, result));
    EXPECT_DOUBLE_EQ(result, -100000);
}

// With the flat curve, relative and absolute heights match. Only the two points at disparity 18
// reach z 1500, and the earlier of them is reported.
TEST_F(AxisTransformTest, HighestPointOfASearchLine) {
    write_origin_form(0, 0);
    AxisTransform_Tessan t(dir.path(), 60);
    // Disparity 18 is height 1500; the two points at 18 tie and the first wins.
    const std::vector<cv::Point3d> line = {{150, 120, 9}, {160, 120, 18}, {170, 120, 18}, {165, 120, 12}};
    cv::Point3d absolute, relative, image;
    t.get_world_max_height(line, absolute, relative, image);
    EXPECT_EQ(image, cv::Point3d(160, 120, 18));
    EXPECT_EQ(absolute, cv::Point3d(0, 0, 1500));
    EXPECT_EQ(relative, cv::Point3d(0, 0, 1500));
    // An empty line leaves the outputs.
    const cv::Point3d marker(1, 2, 3);
    // All three outputs get a marker, so the test can see that an empty line leaves them
    // untouched.
    absolute = relative = image = marker;
    t.get_world_max_height({}, absolute, relative, image);
    EXPECT_EQ(absolute, marker);
    EXPECT_EQ(relative, marker);
    EXPECT_EQ(image, marker);
}

// Maps of 3, 2 and 4 rows are cut to the 2 rows they all share. Key 2 reads slope 6 and bias 8;
// key 3, whose slope row is missing, reads 0.
TEST_F(AxisTransformTest, CurveMapsOfUnequalLengthUseTheCommonRows) {
    sensor_dir::write_axis(dir.path(), 60, 0, sensor_dir::projection(300, 160, 120));
    write_yaml(dir.file("initialize_params.yml"), [&](cv::FileStorage& fs) {
        fs << "transform_inited" << 0 << "height_curve_location_map" << cv::Mat(cv::Matx31d(1, 2, 3))
           << "height_curve_slope_map" << cv::Mat(cv::Matx21d(5, 6)) << "height_curve_bias_map"
           << cv::Mat(cv::Matx41d(7, 8, 9, 10));
    });
    AxisTransform_Tessan t(dir.path(), 60);
    EXPECT_EQ(t.m_slope_map.size(), 2u);
    EXPECT_EQ(t.slope_of_position({2, 0}), 6);
    EXPECT_EQ(t.bias_of_position({2, 0}), 8);
    EXPECT_EQ(t.slope_of_position({3, 0}), 0);
}

// Each damaged axis.yml leaves the baseline, shift, focal lengths and principal point at zero,
// while initialize_params.yml still loads. The log must mention an OpenCV exception for the
// truncated and text cases but not for a missing file.
TEST_F(AxisTransformTest, DamagedFilesConstructWithZeroMembers) {
    write_origin_form(0, 0);
    const std::string axis = sensor_dir::read_text(dir.file("axis.yml"));
    const struct {
        const char* name;
        std::string axis_text;
        bool raises;  // OpenCV raises an error that the reads catch
    } cases[] = {
        {"truncated axis.yml", axis.substr(0, axis.find("data:") + 10), true},
        {"Pl_320 as text", "%YAML:1.0\n---\nPl_320: \"three by four\"\n", true},
        {"no axis.yml", "", false},
    };
    for (const auto& c : cases) {
        // An empty text stands for deleting the file.
        if (c.axis_text.empty()) {
            std::remove(dir.file("axis.yml").c_str());
        } else {
            sensor_dir::write_text(dir.file("axis.yml"), c.axis_text);
        }
        clear_log();
        AxisTransform_Tessan t(dir.path(), 60);
        expect_zero_axis(t, c.name);
        EXPECT_EQ(log().find("opencv exception caught:") != std::string::npos, c.raises) << c.name;
        // initialize_params.yml was read all the same.
        EXPECT_EQ(t.m_camera_ground_height, 2500) << c.name;
        // 6001 is the curve row count the test expects from flat_curve.
        EXPECT_EQ(t.m_slope_map.size(), 6001u) << c.name;
    }
    // A truncated initialize_params.yml: every member of it stays zero.
    const std::string params = sensor_dir::read_text(dir.file("initialize_params.yml"));
    // Cutting the params file in half makes its whole read fail: the transform flag, the curve and
    // the ground height all stay at their zero values.
    sensor_dir::write_text(dir.file("initialize_params.yml"), params.substr(0, params.size() / 2));
    AxisTransform_Tessan t(dir.path(), 60);
    EXPECT_FALSE(t.m_transform_inited);
    EXPECT_TRUE(t.m_slope_map.empty());
    EXPECT_EQ(t.m_camera_ground_height, 0);
}

}  // namespace
