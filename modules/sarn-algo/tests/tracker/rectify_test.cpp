// Rectification look-ups between the colour image and the disparity image.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "sensor_dir.h"
#include "temp_dir.h"
#include "utils/Tessan/Rectify_Tessan.h"

namespace {

using sensor_dir::write_yaml;

// Each test gets a fresh temporary directory for the sensor files, plus the log capture of
// LogCaptureTest, which it reads back through log().
class RectifyTest : public LogCaptureTest {
protected:
    TempDir dir;

    // Forward tables over a 100 x 80 colour image: x -> x / 2 + 0.9 and y -> y / 2 + 0.6
    // (reals), -999 in both at column 70, row 5. Backward tables over 40 x 50:
    // (x, y) -> (2x + 1, 2y), stored as 16-bit integers.
    void write_tables() {
        // Rows are y and columns are x, so at<float>(r, c) holds the value for image point (c, r).
        cv::Mat fx(80, 100, CV_32F);
        cv::Mat fy(80, 100, CV_32F);
        for (int r = 0; r < fx.rows; ++r) {
            for (int c = 0; c < fx.cols; ++c) {
                fx.at<float>(r, c) = c / 2.0f + 0.9f;
                fy.at<float>(r, c) = r / 2.0f + 0.6f;
            }
        }
        // Row 5, column 70 is the corner (70, 5) of the "-999 passed through" box.
        fx.at<float>(5, 70) = -999;
        fy.at<float>(5, 70) = -999;
        cv::Mat bx(50, 40, CV_16S);
        cv::Mat by(50, 40, CV_16S);
        for (int r = 0; r < bx.rows; ++r) {
            for (int c = 0; c < bx.cols; ++c) {
                // Example: (3, 4) maps to (7, 8). Points with x past 39 or y past 49 are off the
                // table.
                bx.at<short>(r, c) = static_cast<short>(2 * c + 1);
                by.at<short>(r, c) = static_cast<short>(2 * r);
            }
        }
        write_yaml(dir.file("axis_forward.yml"), [&](cv::FileStorage& fs) { fs << "left_x_320" << fx << "left_y_320" << fy; });
        write_yaml(dir.file("axis.yml"), [&](cv::FileStorage& fs) { fs << "left_x_320" << bx << "left_y_320" << by; });
    }
};

// Boxes are {x1, y1, x2, y2}, and corners come back as (x1, y1), (x2, y1), (x2, y2), (x1, y2). For
// example, (50, 20) reads 25.9 and 10.6 and gives (25, 10). A corner off the 100 x 80 table, such
// as x = 100 or y = -1, gives (0, 0). A box of fewer than four values gives four zero points.
TEST_F(RectifyTest, BoxCornersLookedUpForward) {
    write_tables();
    Rectify_Tessan rectify(dir.path());
    const struct {
        const char* name;
        std::vector<double> box;
        std::vector<cv::Point> expected;
    } cases[] = {
        // Looked up at (10, 20), (50, 20), (50, 60), (10, 60); 5.9 and 10.6 truncate.
        {"inside", {10.7, 20.2, 50.9, 60.5}, {{5, 10}, {25, 10}, {25, 30}, {5, 30}}},
        {"-999 passed through", {10, 5, 70, 6}, {{5, 3}, {-999, -999}, {35, 3}, {5, 3}}},
        {"beyond width and height", {90, 70, 100, 80}, {{45, 35}, {0, 0}, {0, 0}, {0, 0}}},
        {"last column and row", {0, 0, 99, 79}, {{0, 0}, {50, 0}, {50, 40}, {0, 40}}},
        {"row -1 outside, -0.5 truncated to 0", {-0.5, -1, 2, 2}, {{0, 0}, {0, 0}, {1, 1}, {0, 1}}},
        {"short box", {1, 2, 3}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rectify.get_undistortRec(c.box), c.expected) << c.name;
    }
    EXPECT_EQ(log(), "");
}

// (39, 49) is the last cell and gives (79, 98). (40, 0) and (0, -1) fall off the 40 x 50 table and
// give (0, 0).
TEST_F(RectifyTest, PointsLookedUpBackward) {
    write_tables();
    Rectify_Tessan rectify(dir.path());
    EXPECT_EQ(rectify.undistort_contour_to_origin({{0, 0}, {39, 49}, {3, 4}, {40, 0}, {0, -1}}),
              (std::vector<cv::Point>{{1, 0}, {79, 98}, {7, 8}, {0, 0}, {0, 0}}));
    EXPECT_TRUE(rectify.undistort_contour_to_origin({}).empty());
}

// A truncated axis.yml and a missing axis_forward.yml must not throw. The tables stay empty, and
// each look-up gives one (0, 0) per corner or per input point.
TEST_F(RectifyTest, MissingOrDamagedFilesLeaveEmptyTables) {
    write_tables();
    sensor_dir::write_text(dir.file("axis.yml"), "%YAML:1.0\n---\nleft_x_320: !!opencv-matrix\n   rows: 2\n");
    std::remove(dir.file("axis_forward.yml").c_str());
    Rectify_Tessan rectify(dir.path());
    EXPECT_TRUE(rectify.m_mapLx.empty());
    EXPECT_TRUE(rectify.m_mapLy_forward.empty());
    EXPECT_EQ(rectify.get_undistortRec({10, 10, 20, 20}), std::vector<cv::Point>(4, cv::Point(0, 0)));
    EXPECT_EQ(rectify.undistort_contour_to_origin({{1, 1}}), std::vector<cv::Point>{cv::Point(0, 0)});
}

}  // namespace
