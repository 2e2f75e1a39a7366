/*
 * Wraps OpenCV calls so that each reports success as a bool, most of them catching cv::Exception
 * and passing it to print_exception. The pixel readers share one validity check and one depth
 * switch, and the config readers share one key-presence check. The rectification helpers build on
 * one another: init_remap_mat runs opencv_stereo_rectify first and feeds its Rl and Rr into the
 * undistort maps, and opencv_undistort_points later reuses the stored Rl. The forward undistortion
 * looks points up in precomputed maps through opencv_get_mat_point_double_value.
 */
#include "core/opencv_wrapper.h"

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "core/saturate.h"
#include "osal/atomic_file.h"

namespace {

// Used as the input size, the new image size and the map size, so every rectification product here
// is built for 640x480 images.
const cv::Size kRectifySize(640, 480);

// The three silent checks shared by the pixel readers.
bool pixel_location_is_valid(const cv::Mat& image, const cv::Point& pixel_location) {
    // The checks run in order: channel count, then x against cols, then y against rows. The first
    // failure returns false before any element is read. For example, on a 640x480 image the point
    // (640, 10) fails because x must stay below 640.
    if (!TRACK_ASSERT_SILENT(image.channels() == 1)) {
        return false;
    }
    if (!TRACK_ASSERT_SILENT((0 <= pixel_location.x && pixel_location.x < image.cols))) {
        return false;
    }
    if (!TRACK_ASSERT_SILENT((0 <= pixel_location.y && pixel_location.y < image.rows))) {
        return false;
    }
    return true;
}

// Reads one element of a single-channel matrix as double; false for 16-bit float
// or any depth not listed.
bool read_element(const cv::Mat& image, int row, int col, double& value) {
    // The depth alone picks the element type, which is safe only because the caller has already
    // required one channel. Every listed type widens to double without loss, CV_32S included.
    // CV_16F falls to default.
    switch (image.depth()) {
    case CV_8U: value = image.at<uchar>(row, col); return true;
    case CV_8S: value = image.at<schar>(row, col); return true;
    case CV_16U: value = image.at<ushort>(row, col); return true;
    case CV_16S: value = image.at<short>(row, col); return true;
    case CV_32S: value = image.at<int>(row, col); return true;
    case CV_32F: value = image.at<float>(row, col); return true;
    case CV_64F: value = image.at<double>(row, col); return true;
    default: return false;
    }
}

}  // namespace

// cv::imread signals a missing or undecodable file with an empty Mat, so emptiness is the only
// failure test here.
bool opencv_imread(const std::string& filename, int flags, cv::Mat& out_result) {
    out_result = cv::imread(filename, flags);
    return !out_result.empty();
}

// An empty image is refused and logged before any encoding. Encoding errors raised as
// cv::Exception become false, and otherwise the result is imwrite's own success flag.
bool opencv_imwrite(const std::string& filename, const cv::Mat& in_image) {
    if (in_image.empty()) {
        track_log("%s in_image is empty.\n", "opencv_imwrite");
        return false;
    }
    try {
        return cv::imwrite(filename, in_image, std::vector<int>());
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

// With scale 1 and shift 0 this only changes the depth, saturating values that do not fit. A
// negative image_type keeps the source depth.
bool opencv_mat_convert_to(const cv::Mat& in_origin_image, cv::Mat& out_image, int image_type) {
    try {
        in_origin_image.convertTo(out_image, image_type, 1.0, 0.0);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

// Contours are cleared first, so a failed conversion leaves the caller an empty list. The type 0
// is CV_8U: values saturate (300 becomes 255, -5 becomes 0) and findContours treats any nonzero
// pixel as foreground. findContours itself is outside any try, so its exceptions reach the caller.
bool opencv_find_contours(const cv::Mat& in_image, std::vector<std::vector<cv::Point>>& out_contours,
                          cv::Point offset) {
    out_contours.clear();
    cv::Mat converted;
    if (!opencv_mat_convert_to(in_image, converted, 0)) {
        track_log("%s opencv_mat_convert_to failed.\n", "opencv_find_contours");
        return false;
    }
    cv::findContours(converted, out_contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    return true;
}

// The checks run in order x, width, y, height, and each failing check logs its own expression. A
// zero width or height is rejected. For example, (600, 0, 50, 10) on a 640-wide image fails the
// width check because 600 + 50 = 650 > 640.
bool rect_of_image_is_valid(const cv::Mat& in_image, const cv::Rect& in_rect) {
    // Sums are formed in 64 bits so that no rectangle overflows them.
    const long long x = in_rect.x, y = in_rect.y, w = in_rect.width, h = in_rect.height;
    if (!(0 <= x)) {
        track_assert_impl_log("0 <= in_rect.x", __FILE__, __LINE__, false);
        return false;
    }
    if (!(0 < w && x + w <= in_image.cols)) {
        track_assert_impl_log("0 < in_rect.width && in_rect.x + in_rect.width <= in_image.cols", __FILE__, __LINE__,
                              false);
        return false;
    }
    if (!(0 <= y)) {
        track_assert_impl_log("0 <= in_rect.y", __FILE__, __LINE__, false);
        return false;
    }
    if (!(0 < h && y + h <= in_image.rows)) {
        track_assert_impl_log("0 < in_rect.height && in_rect.y + in_rect.height <= in_image.rows", __FILE__, __LINE__,
                              false);
        return false;
    }
    return true;
}

// In strict mode the rectangle must lie inside the image. In clipping mode it is shrunk to the
// overlap: (-10, 5, 30, 20) on 640x480 becomes (0, 5, 20, 20). A rectangle wholly outside gives
// false, for example (-50, 0, 30, 10), whose width drops to -20. Either way the result is a view
// over in_image's data.
bool opencv_submat(const cv::Mat& in_image, const cv::Rect& sub_rect, cv::Mat& out_submat, bool accept_out_of_border) {
    if (!accept_out_of_border) {
        if (!rect_of_image_is_valid(in_image, sub_rect)) {
            return false;
        }
        out_submat = in_image(sub_rect);
        return true;
    }
    long long x = sub_rect.x;
    long long y = sub_rect.y;
    long long width = sub_rect.width;
    long long height = sub_rect.height;
    if (x < 0) {
        width += x;
        x = 0;
    }
    // The negative offset has already been folded into width, so this tests only a start at or
    // past the right edge.
    if (x >= in_image.cols) {
        return false;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (y >= in_image.rows) {
        return false;
    }
    if (width <= 0) {
        return false;
    }
    // A rectangle running past the right edge is cut to fit: x = 630 with width 30 on a 640-wide
    // image leaves width 10.
    if (x + width > in_image.cols) {
        width = in_image.cols - x;
    }
    if (height <= 0) {
        return false;
    }
    if (y + height > in_image.rows) {
        height = in_image.rows - y;
    }
    // All four values now lie within the image dimensions, so the int casts cannot lose anything.
    out_submat = in_image(cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height)));
    return true;
}

// Always returns true. Exceptions from cv::threshold are not caught.
bool opencv_threshold(const cv::Mat& in_image, cv::Mat& out_image, int thresh, int type) {
    cv::threshold(in_image, out_image, static_cast<double>(thresh), 0.0, type);
    return true;
}

// The centroid is (m10/m00, m01/m00), truncated toward zero. The square (0,0), (4,0), (4,4), (0,4)
// has m00 = 16 and m10 = m01 = 32, giving (2, 2). A contour with zero area, such as a segment or a
// single point, gives (0, 0) and false.
bool opencv_contour_center(const std::vector<cv::Point>& in_contour, cv::Point& center) {
    try {
        cv::Moments m = cv::moments(in_contour);
        if (m.m00 == 0.0) {
            // No area, no centre.
            center = cv::Point(0, 0);
            return false;
        }
        center = cv::Point(trunc_to_int(m.m10 / m.m00), trunc_to_int(m.m01 / m.m00));
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        center = cv::Point(0, 0);
        return false;
    }
}

// The empty case is answered without calling OpenCV. With oriented = false the area is unsigned,
// so the square above gives 16 whichever way its points run.
bool opencv_contour_area(const std::vector<cv::Point>& in_contour, double& area) {
    if (in_contour.empty()) {
        area = 0;
        return false;
    }
    try {
        area = cv::contourArea(in_contour, false);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        area = 0;
        return false;
    }
}

// boundingRect counts both end pixels, so points spanning x 0..4 give width 5. On an exception the
// rectangle is zeroed so the caller never sees a stale value.
bool opencv_contour_bounding_rect(const std::vector<cv::Point>& in_contour, cv::Rect& out_rect) {
    try {
        out_rect = cv::boundingRect(in_contour);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        out_rect = cv::Rect(0, 0, 0, 0);
        return false;
    }
}

// Returns true unless minAreaRect throws, in which case the exception reaches the caller.
bool opencv_min_area_rect(const std::vector<cv::Point>& in_contour, cv::RotatedRect& out_rotated_rect) {
    out_rotated_rect = cv::minAreaRect(in_contour);
    return true;
}

// Anchor (-1, -1) centres the kernel, and one iteration is applied. morphologyDefaultBorderValue
// makes pixels beyond the border leave the dilation unaffected.
bool opencv_dilate(const cv::Mat& in_image, cv::Mat& out_image, const cv::Mat& in_kernel) {
    try {
        cv::dilate(in_image, out_image, in_kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

// The header defaults dtype to -1, which keeps src1's depth. Exceptions are not caught.
bool opencv_add_weighted(const cv::Mat& src1, double alpha, const cv::Mat& src2, double beta, double gamma,
                         cv::Mat& dst, int dtype) {
    cv::addWeighted(src1, alpha, src2, beta, gamma, dst, dtype);
    return true;
}

// out_image must already have the inputs' type. An empty Mat reports type 0 (CV_8UC1), so an
// unallocated output passes only for 8-bit single-channel inputs.
bool opencv_absdiff(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& out_image) {
    if (image1.type() != image2.type() || image1.type() != out_image.type()) {
        track_log("%s image type not the same, image1.type:%d, image2.type:%d, out_image.type:%d.\n",
                  "opencv_absdiff", image1.type(), image2.type(), out_image.type());
        return false;
    }
    try {
        cv::absdiff(image1, image2, out_image);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

// With DECOMP_LU a singular matrix does not throw; invert returns 0 and fills dst with zeros. This
// wrapper still reports true in that case, unlike opencv_invert_nonsingular.
bool opencv_invert(const cv::Mat& src, cv::Mat& dst) {
    try {
        cv::invert(src, dst, cv::DECOMP_LU);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool opencv_invert_nonsingular(const cv::Mat& src, cv::Mat& dst) {
    try {
        return cv::invert(src, dst, cv::DECOMP_LU) != 0;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool opencv_get_gray_point_value(const cv::Mat& image, const cv::Point& pixel_location, int& value) {
    if (!pixel_location_is_valid(image, pixel_location)) {
        return false;
    }
    double v = 0;
    if (!read_element(image, pixel_location.y, pixel_location.x, v)) {
        return false;
    }
    value = trunc_to_int(v);
    return true;
}

// Shares both checks with the int reader, so only the conversion differs. A CV_64F value of 3e9
// stays exact here, where the int reader saturates it to INT_MAX.
bool opencv_get_gray_point_value64(const cv::Mat& image, const cv::Point& pixel_location, int64_t& value) {
    if (!pixel_location_is_valid(image, pixel_location)) {
        return false;
    }
    double v = 0;
    if (!read_element(image, pixel_location.y, pixel_location.x, v)) {
        return false;
    }
    // 2^63 is exactly representable; everything at or beyond it saturates.
    const double limit = 9223372036854775808.0;
    // NaN has no ordered comparison, so it is caught first. Otherwise it would fall through to the
    // cast.
    if (std::isnan(v)) {
        value = 0;
    } else if (v >= limit) {
        value = INT64_MAX;
    } else if (v <= -limit) {
        value = INT64_MIN;
    } else {
        value = static_cast<int64_t>(v);
    }
    return true;
}

bool opencv_get_mat_point_double_value(const cv::Mat& image, const cv::Point& pixel_location, double& value) {
    if (!pixel_location_is_valid(image, pixel_location)) {
        return false;
    }
    // Only matrices that span their whole allocation from their first row are read.
    const long division = static_cast<long>(image.datalimit - image.data);
    // A whole 10x10 CV_64F Mat has step 80 and spans 800 bytes, so it passes. A view of its rows
    // 2..5 has rows*step = 320, but 640 bytes remain from its first row to the end, so it is
    // refused. This check runs before the depth check.
    if (static_cast<long>(image.rows) * static_cast<long>(image.step[0]) != division) {
        track_log("opencv_get_mat_point_double_value image is invalid.\n");
        track_log("opencv_get_mat_point_double_value data:%p, data limit:%p, division:%ld, rows:%d, cols:%d, step:%d\n",
                  static_cast<const void*>(image.data), static_cast<const void*>(image.datalimit), division, image.rows,
                  image.cols, static_cast<int>(image.step[0]));
        return false;
    }
    double v = 0;
    if (!read_element(image, pixel_location.y, pixel_location.x, v)) {
        return false;
    }
    value = v;
    return true;
}

// The flags choose reading or writing, and the empty string selects the default encoding. A
// failure logs the path.
bool opencv_open_config_file(const std::string& in_config_file_path, int flags, cv::FileStorage& out_config_file) {
    out_config_file.open(in_config_file_path, flags, std::string());
    if (!out_config_file.isOpened()) {
        track_log("opencv_open_config_file failed, file path:%s\n", in_config_file_path.c_str());
        return false;
    }
    return true;
}

namespace {

// A closed storage is treated as a missing key and logs the same expression a missing key would.
// For an open storage, an absent key yields a node that reports isNone.
bool config_key_present(const cv::FileStorage& in_storage, const std::string& in_key) {
    if (!in_storage.isOpened()) {
        track_assert_impl_log("!in_storage[in_key].isNone()", __FILE__, __LINE__, false);
        return false;
    }
    return TRACK_ASSERT_SILENT(!in_storage[in_key].isNone());
}


// A number stored under the key, converted as the file node converts it.
template <typename T>
bool read_config_number(const cv::FileStorage& in_storage, const std::string& in_key, T& out_value) {
    if (!config_key_present(in_storage, in_key)) {
        return false;
    }
    // The cast invokes the file node's conversion operator. A key that is present but holds
    // another kind of value still returns true.
    out_value = static_cast<T>(in_storage[in_key]);
    return true;
}

}  // namespace

bool opencv_get_config_bool_value(const cv::FileStorage& in_storage, const std::string& in_key, bool& out_value) {
    if (!config_key_present(in_storage, in_key)) {
        return false;
    }
    // Read through int, so 0 is false and any other number is true; 2 gives true.
    out_value = static_cast<int>(in_storage[in_key]) != 0;
    return true;
}

bool opencv_get_config_int_value(const cv::FileStorage& in_storage, const std::string& in_key, int& out_value) {
    return read_config_number(in_storage, in_key, out_value);
}

bool opencv_get_config_double_value(const cv::FileStorage& in_storage, const std::string& in_key, double& out_value) {
    return read_config_number(in_storage, in_key, out_value);
}

bool opencv_get_config_float_value(const cv::FileStorage& in_storage, const std::string& in_key, float& out_value) {
    return read_config_number(in_storage, in_key, out_value);
}

bool opencv_get_config_string_value(const cv::FileStorage& in_storage, const std::string& in_key, char* out_value,
                                    int in_value_size) {
    if (!config_key_present(in_storage, in_key)) {
        return false;
    }
    // The text is read even when there is nowhere to copy it. A null buffer or a non-positive size
    // still returns true.
    std::string text = static_cast<std::string>(in_storage[in_key]);
    if (out_value != nullptr && in_value_size > 0) {
        // snprintf writes at most in_value_size - 1 characters plus a terminator: size 4 with
        // "abcdef" stores "abc".
        snprintf(out_value, static_cast<size_t>(in_value_size), "%s", text.c_str());
    }
    return true;
}

bool opencv_get_config_mat_value(const cv::FileStorage& in_storage, const std::string& in_key, cv::Mat& out_value) {
    if (!config_key_present(in_storage, in_key)) {
        return false;
    }
    // Returns true once the key exists. The decoding into a matrix is left entirely to cv::read.
    cv::read(in_storage[in_key], out_value, cv::Mat());
    return true;
}

bool opencv_write_config_file(const std::string& in_config_file_path,
                              const std::function<void(cv::FileStorage&)>& in_fill) {
    std::string text;
    try {
        // With MEMORY the name only chooses the format (YAML, XML or JSON).
        cv::FileStorage storage(in_config_file_path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        if (!storage.isOpened()) {
            track_log("opencv_write_config_file failed, file path:%s\n", in_config_file_path.c_str());
            return false;
        }
        in_fill(storage);
        // Nothing is emitted until the storage is released. The text is therefore taken here,
        // inside the try, before any file is touched.
        text = storage.releaseAndGetString();
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
    std::string error;
    // The file is replaced only after the whole text exists in memory, and the helper's message is
    // logged alongside the path.
    if (!palk::AtomicWriteFile(in_config_file_path, text, &error)) {
        track_log("opencv_write_config_file failed, file path:%s, %s\n", in_config_file_path.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool opencv_translate(const cv::Mat& in_image, cv::Mat& out_image, const cv::Point2f& translate_vector) {
    // The matrix [1 0 tx; 0 1 ty] moves content by (tx, ty): (5, -2) shifts it 5 right and 2 up.
    // The output keeps the input size, so content pushed past an edge is lost and uncovered pixels
    // become 0. Exceptions are not caught.
    cv::Mat m = (cv::Mat_<float>(2, 3) << 1, 0, translate_vector.x, 0, 1, translate_vector.y);
    cv::warpAffine(in_image, out_image, m, in_image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return true;
}

bool opencv_remap(const cv::Mat& in_image, cv::Mat& out_image, const cv::Mat& mapx, const cv::Mat& mapy,
                  int interpolation_type) {
    if (!TRACK_ASSERT_SILENT(!in_image.empty())) {
        return false;
    }
    try {
        // For each output pixel the maps give source coordinates, so the output takes the maps'
        // size. Sources outside the input read as 0.
        cv::remap(in_image, out_image, mapx, mapy, interpolation_type, cv::BORDER_CONSTANT, cv::Scalar(0));
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool opencv_stereo_rectify(const kdu_intrinsic_config_t& intrinsic_config, cv::Mat& Rl, cv::Mat& Rr, cv::Mat& Pl,
                           cv::Mat& Pr, cv::Mat& Q) {
    const kdu_intrinsic_parameter_t& p = intrinsic_config.intrinsic_parameter;
    try {
        // CALIB_ZERO_DISPARITY gives both rectified views the same principal point. An alpha of 0
        // scales the result so only valid pixels remain in the 640x480 frame.
        cv::stereoRectify(p.left_intrinsic, p.left_coeffs, p.right_intrinsic, p.right_coeffs, kRectifySize, p.R, p.T,
                          Rl, Rr, Pl, Pr, Q, cv::CALIB_ZERO_DISPARITY, 0, kRectifySize);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool init_remap_mat(const kdu_intrinsic_config_t& in_intrinsic_config, remap_result_t& out_remap_result) {
    try {
        // Rectification must succeed first, because the maps below use Rl and Rr from it.
        if (!TRACK_ASSERT_LOG(opencv_stereo_rectify(in_intrinsic_config, out_remap_result.Rl, out_remap_result.Rr,
                                                    out_remap_result.Pl, out_remap_result.Pr, out_remap_result.Q))) {
            return false;
        }
        const kdu_intrinsic_parameter_t& p = in_intrinsic_config.intrinsic_parameter;
        // The maps use the top-left 3x3 of the configured projections, not Pl and Pr, which are
        // only stored. A projection smaller than 3x3 throws here and is caught below.
        cv::Mat left_camera = in_intrinsic_config.rgb_left_projection(cv::Rect(0, 0, 3, 3));
        cv::Mat right_camera = in_intrinsic_config.rgb_right_projection(cv::Rect(0, 0, 3, 3));
        // CV_32FC1 yields separate x and y float maps, the layout opencv_remap passes on.
        cv::initUndistortRectifyMap(p.left_intrinsic, p.left_coeffs, out_remap_result.Rl, left_camera, kRectifySize,
                                    CV_32FC1, out_remap_result.left_x, out_remap_result.left_y);
        cv::initUndistortRectifyMap(p.right_intrinsic, p.right_coeffs, out_remap_result.Rr, right_camera,
                                    kRectifySize, CV_32FC1, out_remap_result.right_x, out_remap_result.right_y);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool opencv_calc_gray_hist(const cv::Mat& in_image, cv::Mat& out_hist, int hist_size, float start_range,
                           float end_range) {
    const int image_type = in_image.type();
    // type() compares the full type, so CV_8U here means 8-bit single-channel and any multichannel
    // image is rejected.
    if (!TRACK_ASSERT_LOG((image_type == CV_8U || image_type == CV_16U || image_type == CV_32F))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_image.rows > 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_image.cols > 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(hist_size > 0)) {
        return false;
    }
    try {
        const int channels[] = {0};
        const float range[] = {start_range, end_range};
        const float* ranges[] = {range};
        // Bins are uniform over [start_range, end_range), and accumulate = false resets out_hist.
        // With 256 bins over 0..256, a pixel of 10 lands in bin 10. The result is hist_size x 1
        // CV_32F.
        cv::calcHist(&in_image, 1, channels, cv::Mat(), out_hist, 1, &hist_size, ranges, true, false);
        return true;
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool opencv_submat_polygen(const cv::Mat& in_image, const std::vector<cv::Point>& in_polygen, cv::Mat& out_submat) {
    // An empty polygon yields a zero-size rectangle, which the strict submat below rejects.
    cv::Rect rect = in_polygen.empty() ? cv::Rect() : cv::boundingRect(in_polygen);
    cv::Mat croped;
    if (!TRACK_ASSERT_LOG(opencv_submat(in_image, rect, croped))) {
        return false;
    }
    std::vector<std::vector<cv::Point>> moved(1);
    moved[0].reserve(in_polygen.size());
    for (const cv::Point& p : in_polygen) {
        // Points are shifted into crop coordinates. The triangle (10,20), (30,20), (30,40) has
        // bounding rect (10, 20, 21, 21) and becomes (0,0), (20,0), (20,20).
        moved[0].push_back(p - rect.tl());
    }
    cv::Mat mask = cv::Mat::zeros(rect.size(), CV_8UC1);
    // LINE_AA gives edge pixels mask values between 0 and 255. bitwise_and copies wherever the
    // mask is nonzero, so those edges are kept in full.
    cv::drawContours(mask, moved, 0, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::Mat result;
    // result is freshly allocated, so pixels outside the mask come out as zero.
    cv::bitwise_and(croped, croped, result, mask);
    out_submat = result;
    return true;
}

bool opencv_undistort_points(const std::vector<cv::Point2d>& in_point_list, std::vector<cv::Point2d>& out_point_list,
                             const kdu_intrinsic_config_t& intrinsic_config, const remap_result_t& in_remap_result) {
    if (in_point_list.empty()) {
        return false;
    }
    try {
        std::vector<cv::Point2d> rectified;
        // Only the left camera's parameters are used. With R = Rl and P = the left projection, the
        // points come out in that projection's rectified pixel coordinates.
        cv::undistortPoints(in_point_list, rectified, intrinsic_config.intrinsic_parameter.left_intrinsic,
                            intrinsic_config.intrinsic_parameter.left_coeffs, in_remap_result.Rl,
                            intrinsic_config.rgb_left_projection);
        // Results are appended, so whatever out_point_list already held is kept.
        out_point_list.insert(out_point_list.end(), rectified.begin(), rectified.end());
        return !rectified.empty();
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

namespace {

// Nearest integer, halves to even; values beyond the int range become -1, which no
// pixel read accepts.
int round_half_even_to_pixel(double v) {
    // Under the default rounding mode nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives
    // 4. NaN fails the range test and gives -1.
    double r = std::nearbyint(v);
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) {
        return -1;
    }
    return static_cast<int>(r);
}

}  // namespace

bool opencv_undistort_points_forward(const std::vector<cv::Point2d>& in_point_list,
                                     std::vector<cv::Point2d>& out_point_list, const remap_forward_t& in_remap_forward) {
    for (size_t i = 0; i < in_point_list.size(); ++i) {
        // A point such as (100.5, 40.2) is looked up at pixel (100, 40). Both maps must pass the
        // single-channel and whole-allocation checks.
        cv::Point pixel(round_half_even_to_pixel(in_point_list[i].x), round_half_even_to_pixel(in_point_list[i].y));
        cv::Point2d undistort_point;
        if (!opencv_get_mat_point_double_value(in_remap_forward.mapLx_forward, pixel, undistort_point.x)) {
            track_assert_impl_log(
                "opencv_get_mat_point_double_value(in_remap_forward.mapLx_forward, in_point_list[i], undistort_point.x)",
                __FILE__, __LINE__, true);
            // Points converted before the failure stay appended to out_point_list.
            return false;
        }
        if (!opencv_get_mat_point_double_value(in_remap_forward.mapLy_forward, pixel, undistort_point.y)) {
            track_assert_impl_log(
                "opencv_get_mat_point_double_value(in_remap_forward.mapLy_forward, in_point_list[i], undistort_point.y)",
                __FILE__, __LINE__, true);
            return false;
        }
        out_point_list.push_back(undistort_point);
    }
    return true;
}

void print_exception(const cv::Exception& exception) {
    // Each field of the exception is printed on its own line.
    track_log("opencv exception caught:\ncode:%d\nerror:%s\nfile:%s\nfunc:%s\nline:%d\nmsg:%s\n", exception.code,
              exception.err.c_str(), exception.file.c_str(), exception.func.c_str(), exception.line,
              exception.msg.c_str());
}

void print_kdu_intrinsic_config(const kdu_intrinsic_config_t& intrinsic_config) {
    const kdu_intrinsic_parameter_t& p = intrinsic_config.intrinsic_parameter;
    const std::pair<const char*, const cv::Mat*> members[] = {
        {"rgb_left_projection", &intrinsic_config.rgb_left_projection},
        {"rgb_right_projection", &intrinsic_config.rgb_right_projection},
        {"disparity_left_intrinsic", &intrinsic_config.disparity_left_intrinsic},
        {"left_intrinsic", &p.left_intrinsic},
        {"left_coeffs", &p.left_coeffs},
        {"right_intrinsic", &p.right_intrinsic},
        {"right_coeffs", &p.right_coeffs},
        {"R", &p.R},
        {"T", &p.T},
    };
    // Each of the nine matrices is printed straight after its name, with no separator.
    for (const auto& member : members) {
        std::cout << member.first << *member.second << std::endl;
    }
}
