// OpenCV wrappers: sub-matrices, pixel readers, contours, thresholds, histograms,
// configuration readers and rectification, on fixtures generated here.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/opencv_wrapper.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// Fixture base capturing log output; the tests check both that some failures log and that others
// stay silent.
class OpencvWrapperTest : public LogCaptureTest {};

TEST_F(OpencvWrapperTest, SubmatClippingTable) {
    cv::Mat image(20, 20, CV_8UC1);
    for (int i = 0; i < 400; ++i) {
        image.data[i] = static_cast<uchar>(i % 251);
    }
    const struct {
        cv::Rect rect;
        bool clipped;
        bool ok;
        cv::Rect expected;
    } cases[] = {
        {{-10, -10, 30, 30}, true, true, {0, 0, 20, 20}},
        {{25, 0, 5, 5}, true, false, {}},
        {{-40, 0, 30, 5}, true, false, {}},
        {{0, -40, 5, 30}, true, false, {}},
        {{0, 20, 5, 5}, true, false, {}},
        {{15, 15, 10, 10}, true, true, {15, 15, 5, 5}},
        {{3, 4, 0, 5}, true, false, {}},
        {{3, 4, 5, -1}, true, false, {}},
        {{0, 0, 20, 20}, false, true, {0, 0, 20, 20}},
        {{2, 3, 4, 5}, false, true, {2, 3, 4, 5}},
        {{0, 0, 0, 5}, false, false, {}},
        {{0, 0, 21, 5}, false, false, {}},
        {{-1, 0, 5, 5}, false, false, {}},
        {{0, -1, 5, 5}, false, false, {}},
        {{0, 16, 5, 5}, false, false, {}},
        {{5, 5, INT32_MAX, 5}, false, false, {}},
        {{INT32_MAX, 0, INT32_MAX, 5}, true, false, {}},
    };
    // With clipping, the rectangle is cut to the image and fails when nothing is left or its width
    // or height is not positive; (15, 15, 10, 10) becomes (15, 15, 5, 5). Without clipping it must
    // lie wholly inside, so (0, 16, 5, 5) fails because it would reach row 20 of a 20-row image.
    // The INT32_MAX rows check that huge extents still fail.
    for (const auto& c : cases) {
        // The output starts as a 1x1 sentinel so the failure rows can show it is left untouched.
        cv::Mat sentinel(1, 1, CV_8UC1, cv::Scalar(7));
        cv::Mat out = sentinel;
        bool ok = opencv_submat(image, c.rect, out, c.clipped);
        EXPECT_EQ(ok, c.ok) << c.rect << " clipped=" << c.clipped;
        if (ok) {
            EXPECT_EQ(out.size(), c.expected.size());
            // Success gives a view: its data pointer is the source pixel at the expected corner,
            // not a copy.
            EXPECT_EQ(out.data, image.ptr(c.expected.y, c.expected.x));
        } else {
            EXPECT_EQ(out.data, sentinel.data) << "output changed on failure";
        }
    }
    // None of the failures above writes to the log.
    EXPECT_EQ(log(), "");

    // A view shares pixels with its source.
    cv::Mat view;
    ASSERT_TRUE(opencv_submat(image, cv::Rect(1, 1, 2, 2), view, false));
    view.setTo(cv::Scalar(200));
    EXPECT_EQ(image.at<uchar>(1, 1), 200);
    // rect_of_image_is_valid accepts the full image and rejects a rectangle shifted one column
    // past the right edge.
    EXPECT_TRUE(rect_of_image_is_valid(image, cv::Rect(0, 0, 20, 20)));
    EXPECT_FALSE(rect_of_image_is_valid(image, cv::Rect(1, 0, 20, 20)));
}

template <typename T>
cv::Mat one_pixel(int type, T value) {
    cv::Mat m(3, 4, type, cv::Scalar(0));
    m.at<T>(1, 2) = value;
    return m;
}

TEST_F(OpencvWrapperTest, PixelReadersPerDepth) {
    const struct {
        cv::Mat image;
        int as_int;
        double as_double;
    } cases[] = {
        {one_pixel<uchar>(CV_8UC1, 200), 200, 200},
        {one_pixel<schar>(CV_8SC1, -5), -5, -5},
        {one_pixel<ushort>(CV_16UC1, 60000), 60000, 60000},
        {one_pixel<short>(CV_16SC1, -300), -300, -300},
        {one_pixel<int>(CV_32SC1, -100000), -100000, -100000},
        {one_pixel<float>(CV_32FC1, -2.7f), -2, static_cast<double>(-2.7f)},
        {one_pixel<double>(CV_64FC1, 3.9), 3, 3.9},
        {one_pixel<double>(CV_64FC1, 1e300), INT32_MAX, 1e300},
    };
    // The integer reader truncates toward zero (-2.7 gives -2, 3.9 gives 3) and saturates 1e300 to
    // INT32_MAX. The double reader returns the stored value, which for float is -2.7f widened.
    for (const auto& c : cases) {
        int i = 0;
        double d = 0;
        ASSERT_TRUE(opencv_get_gray_point_value(c.image, cv::Point(2, 1), i)) << c.image.type();
        EXPECT_EQ(i, c.as_int);
        ASSERT_TRUE(opencv_get_mat_point_double_value(c.image, cv::Point(2, 1), d));
        EXPECT_EQ(d, c.as_double);
    }

    cv::Mat half(3, 4, CV_16FC1, cv::Scalar(0));
    cv::Mat color(3, 4, CV_8UC3, cv::Scalar(0));
    cv::Mat gray(3, 4, CV_8UC1, cv::Scalar(9));
    const struct {
        const cv::Mat* image;
        cv::Point at;
    } failing[] = {{&half, {0, 0}}, {&color, {0, 0}}, {&gray, {-1, 0}}, {&gray, {4, 0}}, {&gray, {0, -1}}, {&gray, {0, 3}}};
    // Half-float depth, three channels and each out-of-range side all fail without touching the 77
    // already in the outputs and without logging.
    for (const auto& f : failing) {
        int i = 77;
        double d = 77;
        EXPECT_FALSE(opencv_get_gray_point_value(*f.image, f.at, i));
        EXPECT_FALSE(opencv_get_mat_point_double_value(*f.image, f.at, d));
        EXPECT_EQ(i, 77);
        EXPECT_EQ(d, 77);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(OpencvWrapperTest, DoubleReaderRefusesPartialViews) {
    cv::Mat full(4, 4, CV_64FC1, cv::Scalar(1.5));
    cv::Mat top = full.rowRange(0, 2);
    double value = 0;
    // A two-row range of the 4x4 matrix is refused and logged with its rows, cols and step; step
    // 32 is one row of 4 doubles of 8 bytes.
    EXPECT_FALSE(opencv_get_mat_point_double_value(top, cv::Point(1, 1), value));
    EXPECT_NE(log().find("opencv_get_mat_point_double_value image is invalid.\n"), std::string::npos);
    EXPECT_NE(log().find("opencv_get_mat_point_double_value data:"), std::string::npos);
    EXPECT_NE(log().find(", rows:2, cols:4, step:32\n"), std::string::npos);
    EXPECT_TRUE(opencv_get_mat_point_double_value(full, cv::Point(1, 1), value));
    EXPECT_EQ(value, 1.5);
    // The integer reader takes views.
    int i = 0;
    EXPECT_TRUE(opencv_get_gray_point_value(top, cv::Point(1, 1), i));
    EXPECT_EQ(i, 1);
}

TEST_F(OpencvWrapperTest, ThresholdKeepsAboveWithToZero) {
    cv::Mat image = (cv::Mat_<short>(1, 4) << 1, 5, 6, 10);
    cv::Mat out;
    // TOZERO at 5 zeroes the values not above 5, so 1 and 5 become 0 while 6 and 10 stay.
    EXPECT_TRUE(opencv_threshold(image, out, 5, cv::THRESH_TOZERO));
    EXPECT_EQ(cv::countNonZero(out != (cv::Mat_<short>(1, 4) << 0, 0, 6, 10)), 0);
    // With THRESH_BINARY the wrapper's output for this image holds no nonzero value.
    EXPECT_TRUE(opencv_threshold(image, out, 5, cv::THRESH_BINARY));
    EXPECT_EQ(cv::countNonZero(out), 0);
}

TEST_F(OpencvWrapperTest, FindContoursSaturatesDeepImages) {
    cv::Mat deep(30, 30, CV_16UC1, cv::Scalar(0));
    cv::rectangle(deep, cv::Rect(5, 6, 8, 9), cv::Scalar(300), cv::FILLED);
    cv::Mat shallow(30, 30, CV_8UC1, cv::Scalar(0));
    cv::rectangle(shallow, cv::Rect(5, 6, 8, 9), cv::Scalar(255), cv::FILLED);
    std::vector<std::vector<cv::Point>> a = {{cv::Point(1, 1)}};
    std::vector<std::vector<cv::Point>> b;
    // The 16-bit rectangle of 300 yields the same contour as the 8-bit one of 255. The offset
    // (100, 0) shifts x by 100, so the 8x9 rectangle at (5, 6) is bounded at (105, 6). The stale
    // entry placed in a is replaced, not appended to.
    ASSERT_TRUE(opencv_find_contours(deep, a, cv::Point(100, 0)));
    ASSERT_TRUE(opencv_find_contours(shallow, b, cv::Point(100, 0)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cv::boundingRect(a[0]), cv::Rect(105, 6, 8, 9));

    cv::Mat negative(10, 10, CV_16SC1, cv::Scalar(-5));
    // An image with only negative values gives no contour and empties the output.
    ASSERT_TRUE(opencv_find_contours(negative, a));
    EXPECT_TRUE(a.empty());
}

TEST_F(OpencvWrapperTest, AbsdiffNeedsEqualTypes) {
    cv::Mat a(2, 2, CV_16UC1, cv::Scalar(5));
    cv::Mat b(2, 2, CV_16UC1, cv::Scalar(9));
    cv::Mat out;
    // Both inputs have type code 2 (CV_16UC1) while the empty output reports 0 (CV_8UC1), so the
    // call refuses. With 8-bit inputs the empty output's type 0 already matches, so the last call
    // succeeds.
    EXPECT_FALSE(opencv_absdiff(a, b, out));
    EXPECT_EQ(log(), "opencv_absdiff image type not the same, image1.type:2, image2.type:2, out_image.type:0.\n");
    out = cv::Mat(2, 2, CV_16UC1);
    EXPECT_TRUE(opencv_absdiff(a, b, out));
    // |5 - 9| = 4.
    EXPECT_EQ(out.at<ushort>(1, 1), 4);
    cv::Mat c(2, 2, CV_8UC1, cv::Scalar(1)), d(2, 2, CV_8UC1, cv::Scalar(3)), empty;
    EXPECT_TRUE(opencv_absdiff(c, d, empty));
}

TEST_F(OpencvWrapperTest, ContourMeasures) {
    std::vector<cv::Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    cv::Point center(-1, -1);
    // The centre of the 10x10 square, from its corner points, is (5, 5).
    EXPECT_TRUE(opencv_contour_center(square, center));
    EXPECT_EQ(center, cv::Point(5, 5));
    // No area: no centre (the zero point), instead of converting infinity.
    for (const auto& flat : {std::vector<cv::Point>{{3, 3}}, std::vector<cv::Point>{{0, 0}, {5, 5}, {10, 10}},
                             std::vector<cv::Point>{}}) {
        center = cv::Point(-1, -1);
        EXPECT_FALSE(opencv_contour_center(flat, center));
        EXPECT_EQ(center, cv::Point(0, 0));
    }
    double area = -1;
    EXPECT_TRUE(opencv_contour_area(square, area));
    EXPECT_EQ(area, 100);
    std::vector<cv::Point> reversed(square.rbegin(), square.rend());
    // Reversing the winding gives the same positive area of 100.
    EXPECT_TRUE(opencv_contour_area(reversed, area));
    EXPECT_EQ(area, 100);
    EXPECT_FALSE(opencv_contour_area({}, area));
    EXPECT_EQ(area, 0);
    cv::Rect rect;
    // The bounding rect counts pixels inclusively, so corners at 0 and 10 give a width and height
    // of 11.
    EXPECT_TRUE(opencv_contour_bounding_rect(square, rect));
    EXPECT_EQ(rect, cv::Rect(0, 0, 11, 11));
    cv::RotatedRect rotated;
    // minAreaRect measures between the corner points: 10 * 10 = 100.
    EXPECT_TRUE(opencv_min_area_rect(square, rotated));
    EXPECT_EQ(rotated.size.area(), 100);
}

TEST_F(OpencvWrapperTest, InvertIgnoresSingularity) {
    cv::Mat singular = cv::Mat::zeros(3, 3, CV_64F);
    cv::Mat inverse;
    // A zero matrix still reports success.
    EXPECT_TRUE(opencv_invert(singular, inverse));
    cv::Mat rotation = (cv::Mat_<double>(2, 2) << 0, -1, 1, 0);
    // The inverse of a 90-degree rotation is its transpose, so element (0, 1) is 1.
    EXPECT_TRUE(opencv_invert(rotation, inverse));
    EXPECT_EQ(inverse.at<double>(0, 1), 1);
    cv::Mat not_square(2, 3, CV_64F, cv::Scalar(1));
    // A non-square input makes OpenCV throw; the wrapper catches it, logs the exception report and
    // returns false.
    EXPECT_FALSE(opencv_invert(not_square, inverse));
    EXPECT_NE(log().find("opencv exception caught:\ncode:"), std::string::npos);
}

TEST_F(OpencvWrapperTest, ImageFilesAndSimpleFilters) {
    TempDir dir;
    cv::Mat empty;
    // An empty image is refused before writing, with one log line.
    EXPECT_FALSE(opencv_imwrite(dir.file("empty.bmp"), empty));
    EXPECT_EQ(log(), "opencv_imwrite in_image is empty.\n");
    cv::Mat image(4, 6, CV_8UC1, cv::Scalar(0));
    image.at<uchar>(1, 2) = 90;
    ASSERT_TRUE(opencv_imwrite(dir.file("a.bmp"), image));
    cv::Mat back;
    ASSERT_TRUE(opencv_imread(dir.file("a.bmp"), cv::IMREAD_GRAYSCALE, back));
    EXPECT_EQ(back.at<uchar>(1, 2), 90);
    EXPECT_FALSE(opencv_imread(dir.file("missing.bmp"), cv::IMREAD_GRAYSCALE, back));

    cv::Mat shifted;
    // Shifting by (1, 1) moves the 90 at row 1, column 2 to row 2, column 3, keeping the size and
    // filling with 0.
    EXPECT_TRUE(opencv_translate(image, shifted, cv::Point2f(1, 1)));
    EXPECT_EQ(shifted.size(), image.size());
    EXPECT_EQ(shifted.at<uchar>(2, 3), 90);
    EXPECT_EQ(shifted.at<uchar>(0, 0), 0);

    cv::Mat dilated;
    // The 3x3 kernel spreads the 90 to its neighbour at row 0, column 1.
    EXPECT_TRUE(opencv_dilate(image, dilated, cv::Mat::ones(3, 3, CV_8U)));
    EXPECT_EQ(dilated.at<uchar>(0, 1), 90);

    cv::Mat sum;
    // 0.5 * 90 + 0.5 * 90 + 1 = 91, and the depth argument of -1 keeps the input depth.
    EXPECT_TRUE(opencv_add_weighted(image, 0.5, image, 0.5, 1, sum, -1));
    EXPECT_EQ(sum.at<uchar>(1, 2), 91);

    clear_log();
    // mapx reads one column to the right. Destination (1, 1) takes source (1, 2) = 90, and
    // destination column 5 reads column 6, outside the image, so it gets the constant border of 0.
    cv::Mat mapx(4, 6, CV_32FC1), mapy(4, 6, CV_32FC1), remapped;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            mapx.at<float>(r, c) = static_cast<float>(c + 1);
            mapy.at<float>(r, c) = static_cast<float>(r);
        }
    }
    // An empty source fails without logging.
    EXPECT_FALSE(opencv_remap(empty, remapped, mapx, mapy, cv::INTER_NEAREST));
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(opencv_remap(image, remapped, mapx, mapy, cv::INTER_NEAREST));
    EXPECT_EQ(remapped.at<uchar>(1, 1), 90);
    EXPECT_EQ(remapped.at<uchar>(0, 5), 0);  // constant border
}

TEST_F(OpencvWrapperTest, GrayHistogramChecks) {
    cv::Mat image = (cv::Mat_<uchar>(1, 6) << 0, 10, 20, 130, 250, 255);
    cv::Mat hist;
    // Two bins over 0..256 are 128 wide: 0, 10 and 20 fall in the first and 130, 250 and 255 in
    // the second. That gives 3 and 3 as floats in a 2-row column.
    ASSERT_TRUE(opencv_calc_gray_hist(image, hist, 2, 0, 256));
    EXPECT_EQ(hist.rows, 2);
    EXPECT_EQ(hist.type(), CV_32FC1);
    EXPECT_EQ(hist.at<float>(0), 3);
    EXPECT_EQ(hist.at<float>(1), 3);

    const struct {
        cv::Mat image;
        int bins;
        const char* expression;
    } cases[] = {
        {cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)), 2, "(image_type == CV_8U || image_type == CV_16U || image_type == CV_32F)"},
        {cv::Mat(2, 2, CV_16SC1, cv::Scalar(0)), 2, "(image_type == CV_8U || image_type == CV_16U || image_type == CV_32F)"},
        {cv::Mat(), 2, "in_image.rows > 0"},
        {cv::Mat(2, 2, CV_32FC1, cv::Scalar(0)), 0, "hist_size > 0"},
    };
    // Each failure logs the text of the check that failed. The rows cover a three-channel image, a
    // 16-bit signed depth, an empty image and zero bins.
    for (const auto& c : cases) {
        clear_log();
        EXPECT_FALSE(opencv_calc_gray_hist(c.image, hist, c.bins, 0, 256));
        EXPECT_NE(log().find(std::string("expression:") + c.expression + ", line:"), std::string::npos) << log();
    }
}

TEST_F(OpencvWrapperTest, PolygonCutOut) {
    cv::Mat image(20, 20, CV_8UC1, cv::Scalar(100));
    std::vector<cv::Point> triangle = {{2, 2}, {12, 2}, {2, 12}};
    cv::Mat out;
    // The crop is the triangle's inclusive bounding box, 2..12 giving 11x11. Pixels inside the
    // triangle keep 100, and those outside it, such as the far corner (10, 10), are 0.
    ASSERT_TRUE(opencv_submat_polygen(image, triangle, out));
    EXPECT_EQ(out.size(), cv::Size(11, 11));
    EXPECT_EQ(out.at<uchar>(1, 1), 100);
    EXPECT_EQ(out.at<uchar>(10, 10), 0);
    out.setTo(cv::Scalar(1));
    EXPECT_EQ(image.at<uchar>(3, 3), 100);  // a copy, not a view

    std::vector<cv::Point> outside = {{15, 15}, {25, 15}, {15, 25}};
    // This bounding box reaches row and column 25, past the 20-pixel image, so the unclipped
    // sub-matrix step fails and the log names it by its expression.
    EXPECT_FALSE(opencv_submat_polygen(image, outside, out));
    EXPECT_NE(log().find("expression:opencv_submat(in_image, rect, croped), line:"), std::string::npos);
}

// Writes a YAML file with cv::FileStorage and returns its path.
std::string write_config(const TempDir& dir) {
    std::string path = dir.file("config.yml");
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    // Booleans are stored as the ints 1 and 0, which the bool reader turns into true and false.
    fs << "flag" << 1 << "off" << 0 << "count" << 42 << "ratio" << 0.25 << "name" << "abcdef";
    // 300 characters, more than the 255 that the background path keeps, so truncation is
    // exercised.
    fs << "long_path" << std::string(300, 'p');
    fs << "matrix" << (cv::Mat_<double>(2, 2) << 1, 2, 3, 4);
    fs.release();
    return path;
}

TEST_F(OpencvWrapperTest, YamlKeyReaders) {
    TempDir dir;
    std::string path = write_config(dir);
    cv::FileStorage fs;
    ASSERT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, fs));

    bool flag = false, off = true;
    int count = 0;
    double ratio = 0;
    float ratio_f = 0;
    // Filled with x and no terminator, so the result shows that the reader writes its own
    // terminator.
    char name[4] = {'x', 'x', 'x', 'x'};
    cv::Mat matrix;
    EXPECT_TRUE(opencv_get_config_bool_value(fs, "flag", flag));
    EXPECT_TRUE(opencv_get_config_bool_value(fs, "off", off));
    EXPECT_TRUE(opencv_get_config_int_value(fs, "count", count));
    EXPECT_TRUE(opencv_get_config_double_value(fs, "ratio", ratio));
    // The float reader takes the same stored double; 0.25 is exact in both types.
    EXPECT_TRUE(opencv_get_config_float_value(fs, "ratio", ratio_f));
    // The buffer holds 4 bytes, so only 3 characters and the terminator fit: abc.
    EXPECT_TRUE(opencv_get_config_string_value(fs, "name", name, sizeof(name)));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "matrix", matrix));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(off);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(ratio, 0.25);
    EXPECT_EQ(ratio_f, 0.25f);
    EXPECT_STREQ(name, "abc");
    ASSERT_EQ(matrix.size(), cv::Size(2, 2));
    EXPECT_EQ(matrix.at<double>(1, 0), 3);

    // A 300-character path is kept as its first 255 characters.
    track_core_config_t config;
    EXPECT_TRUE(opencv_get_config_string_value(fs, "long_path", config.background_path,
                                               sizeof(config.background_path)));
    EXPECT_EQ(std::string(config.background_path), std::string(255, 'p'));

    // A missing key is silent and leaves the output untouched.
    count = 7;
    cv::Mat kept = cv::Mat::eye(2, 2, CV_8U);
    cv::Mat before = kept;
    EXPECT_FALSE(opencv_get_config_int_value(fs, "absent", count));
    EXPECT_FALSE(opencv_get_config_mat_value(fs, "absent", kept));
    EXPECT_FALSE(opencv_get_config_string_value(fs, "absent", name, sizeof(name)));
    EXPECT_EQ(count, 7);
    // The data pointer is unchanged: the matrix was not reassigned.
    EXPECT_EQ(kept.data, before.data);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(log(), "");
}

TEST_F(OpencvWrapperTest, MissingConfigFileLogsOnceAndReadersStaySilent) {
    TempDir dir;
    std::string path = dir.file("nothing.yml");
    cv::FileStorage fs;
    // Opening a missing file logs once, with its path.
    EXPECT_FALSE(opencv_open_config_file(path, cv::FileStorage::READ, fs));
    EXPECT_EQ(log(), "opencv_open_config_file failed, file path:" + path + "\n");
    clear_log();
    int value = 5;
    bool flag = true;
    double d = 1;
    float f = 1;
    char text[8] = "keep";
    cv::Mat m;
    // Every reader on the unopened storage returns false, logs nothing and keeps the prior output
    // values.
    EXPECT_FALSE(opencv_get_config_int_value(fs, "count", value));
    EXPECT_FALSE(opencv_get_config_bool_value(fs, "flag", flag));
    EXPECT_FALSE(opencv_get_config_double_value(fs, "ratio", d));
    EXPECT_FALSE(opencv_get_config_float_value(fs, "ratio", f));
    EXPECT_FALSE(opencv_get_config_string_value(fs, "name", text, sizeof(text)));
    EXPECT_FALSE(opencv_get_config_mat_value(fs, "matrix", m));
    EXPECT_EQ(value, 5);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(log(), "");
}

// A stereo calibration of two identical pinhole cameras 12 units apart, written
// to YAML and read back the way the calibration reader does.
kdu_intrinsic_config_t read_calibration_fixture(const TempDir& dir) {
    std::string path = dir.file("calibration.yml");
    {
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        // Focal length 400 and principal point (320, 240) in both cameras.
        cv::Mat k = (cv::Mat_<double>(3, 3) << 400, 0, 320, 0, 400, 240, 0, 0, 1);
        cv::Mat p = (cv::Mat_<double>(3, 4) << 400, 0, 320, 0, 0, 400, 240, 0, 0, 0, 1, 0);
        fs << "left_intrinsic" << k << "right_intrinsic" << k;
        fs << "left_discoeffs" << cv::Mat::zeros(1, 5, CV_64F) << "right_discoeffs" << cv::Mat::zeros(1, 5, CV_64F);
        // No rotation, and a translation of -12 along x between the cameras.
        fs << "rotation" << cv::Mat::eye(3, 3, CV_64F) << "transformation" << (cv::Mat_<double>(3, 1) << -12, 0, 0);
        fs << "rgb_left_projection" << p << "rgb_right_projection" << p;
    }
    cv::FileStorage fs;
    kdu_intrinsic_config_t config;
    EXPECT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, fs));
    kdu_intrinsic_parameter_t& ip = config.intrinsic_parameter;
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "left_intrinsic", ip.left_intrinsic));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "right_intrinsic", ip.right_intrinsic));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "left_discoeffs", ip.left_coeffs));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "right_discoeffs", ip.right_coeffs));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "rotation", ip.R));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "transformation", ip.T));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "rgb_left_projection", config.rgb_left_projection));
    EXPECT_TRUE(opencv_get_config_mat_value(fs, "rgb_right_projection", config.rgb_right_projection));
    // The disparity intrinsic is a separate copy of the left one, so later changes to either do
    // not reach the other.
    config.disparity_left_intrinsic = ip.left_intrinsic.clone();
    return config;
}

TEST_F(OpencvWrapperTest, RemapMatricesFromGeneratedCalibration) {
    TempDir dir;
    kdu_intrinsic_config_t config = read_calibration_fixture(dir);
    remap_result_t remap;
    // init_remap_mat builds the four rectification maps and Q from the configuration read above.
    ASSERT_TRUE(init_remap_mat(config, remap));
    for (const cv::Mat* m : {&remap.left_x, &remap.left_y, &remap.right_x, &remap.right_y}) {
        EXPECT_EQ(m->size(), cv::Size(640, 480));
        EXPECT_EQ(m->type(), CV_32FC1);
    }
    // Identical, parallel, undistorted cameras: rectification changes nothing.
    EXPECT_NEAR(remap.left_x.at<float>(100, 200), 200, 1e-3);
    EXPECT_NEAR(remap.left_y.at<float>(100, 200), 100, 1e-3);
    EXPECT_EQ(remap.Q.size(), cv::Size(4, 4));

    // The output already holds one point and results are appended after it, so the two inputs land
    // at indices 1 and 2.
    std::vector<cv::Point2d> points = {{320, 240}, {100, 50}};
    std::vector<cv::Point2d> out = {{-1, -1}};
    ASSERT_TRUE(opencv_undistort_points(points, out, config, remap));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[1].x, 320, 1e-6);
    EXPECT_NEAR(out[2].y, 50, 1e-6);
    // Empty input returns false and leaves the three entries in place.
    EXPECT_FALSE(opencv_undistort_points({}, out, config, remap));
    EXPECT_EQ(out.size(), 3u);

    testing::internal::CaptureStdout();
    print_kdu_intrinsic_config(config);
    std::string printed = testing::internal::GetCapturedStdout();
    // Each name must be found after the previous one, so the printed order is checked as well as
    // presence.
    size_t last = 0;
    for (const char* name : {"rgb_left_projection", "rgb_right_projection", "disparity_left_intrinsic", "left_intrinsic",
                             "left_coeffs", "right_intrinsic", "right_coeffs", "R", "T"}) {
        size_t at = printed.find(std::string(name) + "[", last);
        EXPECT_NE(at, std::string::npos) << name;
        last = at;
    }
}

TEST_F(OpencvWrapperTest, RemapMatricesFailOnMissingCalibration) {
    kdu_intrinsic_config_t empty;
    remap_result_t remap;
    // A default configuration has no matrices, so stereo rectification throws; the wrapper logs
    // both the exception report and the failed expression.
    EXPECT_FALSE(init_remap_mat(empty, remap));
    EXPECT_NE(log().find("opencv exception caught:\ncode:"), std::string::npos);
    EXPECT_NE(log().find("expression:opencv_stereo_rectify(in_intrinsic_config, out_remap_result.Rl, "
                         "out_remap_result.Rr, out_remap_result.Pl, out_remap_result.Pr, out_remap_result.Q), line:"),
              std::string::npos)
        << log();
}

TEST_F(OpencvWrapperTest, ForwardUndistortionRoundsHalvesToEven) {
    remap_forward_t forward;
    forward.mapLx_forward = cv::Mat(10, 10, CV_32FC1);
    forward.mapLy_forward = cv::Mat(10, 10, CV_32FC1);
    // Each map entry encodes its position: the x map holds c * 100 + r and the y map its negative,
    // so each output shows which cell was read.
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
            forward.mapLx_forward.at<float>(r, c) = static_cast<float>(c * 100 + r);
            forward.mapLy_forward.at<float>(r, c) = static_cast<float>(-(c * 100 + r));
        }
    }
    std::vector<cv::Point2d> out;
    // Coordinates are rounded before lookup. (2.5, 3.5) goes to column 2, row 4 and reads 204;
    // (9.4, 0.6) goes to column 9, row 1 and reads 901.
    ASSERT_TRUE(opencv_undistort_points_forward({{2.5, 3.5}, {9.4, 0.6}}, out, forward));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], cv::Point2d(204, -204));
    EXPECT_EQ(out[1], cv::Point2d(901, -901));

    // An empty list succeeds and leaves the output as it was.
    EXPECT_TRUE(opencv_undistort_points_forward({}, out, forward));
    EXPECT_EQ(out.size(), 2u);
    // x = 10 is one past the 10-column map, so the second point fails. The first point, (1, 1),
    // was already appended, taking the size from 2 to 3.
    EXPECT_FALSE(opencv_undistort_points_forward({{1, 1}, {10, 1}, {2, 2}}, out, forward));
    EXPECT_EQ(out.size(), 3u);  // points before the failure stay
    EXPECT_NE(log().find("expression:opencv_get_mat_point_double_value(in_remap_forward.mapLx_forward, "
                         "in_point_list[i], undistort_point.x), line:"),
              std::string::npos);
    // A coordinate of 1e30 also fails.
    EXPECT_FALSE(opencv_undistort_points_forward({{1e30, 1}}, out, forward));
}

TEST_F(OpencvWrapperTest, ExceptionReportFormat) {
    cv::Exception e(-215, "bad thing", "func_name", "file.cpp", 12);
    // The report lists code, error, file, func and line, then msg, the full message OpenCV
    // composes from those fields.
    print_exception(e);
    EXPECT_EQ(log(), "opencv exception caught:\ncode:-215\nerror:bad thing\nfile:file.cpp\nfunc:func_name\nline:12\nmsg:" +
                         e.msg + "\n");
}

}  // namespace
