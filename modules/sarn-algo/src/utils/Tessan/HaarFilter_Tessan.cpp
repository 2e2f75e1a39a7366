/*
 * Computes a centre-surround contrast feature for boxes on a disparity image, using its integral
 * images. integralImage builds the plain and squared integral images once per frame and records
 * the image size. calc_haar_feature turns a box into a centre and half-size with box_division. For
 * each of the three configured factor pairs, haar_feature cuts an outer square and a smaller inner
 * square around that centre and sums each with four corner reads (haar_feature_in_rect). It
 * normalises the centre-against-ring contrast by the square's standard deviation, and the largest
 * of the three values becomes the box's feature.
 */
#include "utils/Tessan/HaarFilter_Tessan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "utils/Tessan/config_read.h"

namespace {

// Number of sizes evaluated per box; only this many leading entries of each factor list are used,
// and check_factors guarantees that many exist.
constexpr int kHaarSizes = 3;

// ceil(value * factor) as a 64-bit integer, saturating (not-a-number gives 0).
int64_t ceil_edge(int value, double factor) {
    const double edge = std::ceil(static_cast<double>(value) * factor);
    if (std::isnan(edge)) {
        return 0;
    }
    // Example: value 10 and factor 0.75 give ceil(7.5) = 8; clamping before the cast keeps the
    // conversion defined for huge or infinite products.
    const double limit = static_cast<double>(INT32_MAX);
    return static_cast<int64_t>(std::max(-limit, std::min(limit, edge)));
}

// The integer rectangle (x - e, y - e, 2e, 2e); false when it leaves the int range.
bool square_around(const cv::Point& anchor, int64_t edge, cv::Rect& out) {
    const int64_t x = anchor.x - edge;
    const int64_t y = anchor.y - edge;
    // A side of 2e spans 2e + 1 pixels, because haar_feature_in_rect counts both the first and the
    // last row and column; with e = 3 around (10, 10) the rectangle is (7, 7, 6, 6) and covers
    // pixels 7..13.
    const int64_t side = 2 * edge;
    const int64_t lo = INT32_MIN;
    const int64_t hi = INT32_MAX;
    if (x < lo || x > hi || y < lo || y > hi || side < lo || side > hi) {
        return false;
    }
    out = cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(side), static_cast<int>(side));
    return true;
}

// Runs at construction, so a bad configuration is refused before any frame; an outer factor at
// least as large as its ring factor keeps black_edge in haar_feature non-negative for a
// non-negative half-size, since ceil preserves order.
void check_factors(const std::vector<double>& all, const std::vector<double>& border) {
    if (all.size() < kHaarSizes) {
        throw std::runtime_error("config value \"all_edge_size_factor\" holds fewer than three factors");
    }
    if (border.size() < kHaarSizes) {
        throw std::runtime_error("config value \"border_edge_size_factor\" holds fewer than three factors");
    }
    for (int k = 0; k < kHaarSizes; ++k) {
        if (border[k] > all[k]) {
            throw std::runtime_error("config value \"border_edge_size_factor\" entry " + std::to_string(k) +
                                     " is above its \"all_edge_size_factor\"");
        }
    }
}

}  // namespace

void generate_haar_integral_mat_v2(const cv::Mat& in_disparity_image, cv::Mat& integral_image_origin,
                                   cv::Mat& integral_image_sq) {
    generate_haar_integral_mat(in_disparity_image, integral_image_origin, integral_image_sq);
}

bool generate_haar_integral_mat(const cv::Mat& in_disparity_image, cv::Mat& integral_image_origin,
                                cv::Mat& integral_image_sq) {
    cv::Mat integral_image_origin_plus;
    // cv::integral gives a (rows + 1) x (cols + 1) matrix whose first row and column are zero; the
    // views cut below drop them so the value at (x, y) is the inclusive sum up to that pixel,
    // which the corner arithmetic of haar_feature_in_rect assumes.
    cv::integral(in_disparity_image, integral_image_origin_plus);
    cv::Mat squared;
    cv::multiply(in_disparity_image, in_disparity_image, squared);  // saturates in the image's own type
    cv::Mat integral_image_sq_plus;
    cv::integral(squared, integral_image_sq_plus);
    if (!opencv_submat(integral_image_origin_plus, cv::Rect(1, 1, in_disparity_image.cols, in_disparity_image.rows),
                       integral_image_origin)) {
        track_assert_impl_log("opencv_submat(integral_image_origin_plus, cv::Rect(1, 1, in_disparity_image.cols, "
                              "in_disparity_image.rows), integral_image_origin)",
                              __FILE__, __LINE__, true);
        return false;
    }
    if (!opencv_submat(integral_image_sq_plus, cv::Rect(1, 1, in_disparity_image.cols, in_disparity_image.rows),
                       integral_image_sq)) {
        track_assert_impl_log("opencv_submat(integral_image_sq_plus, cv::Rect(1, 1, in_disparity_image.cols, "
                              "in_disparity_image.rows), integral_image_sq)",
                              __FILE__, __LINE__, true);
        return false;
    }
    return true;
}

void box_division(const cv::Rect& bounding_rect, cv::Point& anchor, int& value) {
    // Example: rect (10, 20, 9, 7) gives anchor (14, 23) and value (7 - 1) / 2 = 3, so a square of
    // 2 * 3 + 1 = 7 pixels fits the shorter side.
    anchor = cv::Point(bounding_rect.x + bounding_rect.width / 2, bounding_rect.y + bounding_rect.height / 2);
    value = (std::min(bounding_rect.width, bounding_rect.height) - 1) / 2;
}

int64_t haar_feature_in_rect(const cv::Mat& in_integral_image, const cv::Rect& rect) {
    // Corners sit one pixel before the rectangle and at its far edge, so with the inclusive
    // integral TL + BR - TR - BL sums x..x+w by y..y+h; rect (5, 5, 2, 2) reads (4, 4), (7, 4),
    // (4, 7), (7, 7) and sums 3 x 3 pixels. A rectangle starting at row or column 0 needs index -1
    // and comes back 0.
    const int64_t left = static_cast<int64_t>(rect.x) - 1;
    const int64_t top = static_cast<int64_t>(rect.y) - 1;
    const int64_t right = static_cast<int64_t>(rect.x) + rect.width;
    const int64_t bottom = static_cast<int64_t>(rect.y) + rect.height;
    // A corner outside the int range is outside the image as well.
    auto corner = [](int64_t x, int64_t y) {
        const int64_t lo = INT32_MIN;
        const int64_t hi = INT32_MAX;
        return cv::Point(static_cast<int>(std::max(lo, std::min(hi, x))), static_cast<int>(std::max(lo, std::min(hi, y))));
    };
    const cv::Point top_left = corner(left, top);
    const cv::Point top_right = corner(right, top);
    const cv::Point bottom_left = corner(left, bottom);
    const cv::Point bottom_right = corner(right, bottom);
    int64_t top_left_value = 0;
    int64_t top_right_value = 0;
    int64_t bottom_left_value = 0;
    int64_t bottom_right_value = 0;
    if (!opencv_get_gray_point_value64(in_integral_image, top_left, top_left_value)) {
        track_assert_impl_log("opencv_get_gray_point_value(in_integral_image, top_left, top_left_value)", __FILE__,
                              __LINE__, false);
        return 0;
    }
    if (!opencv_get_gray_point_value64(in_integral_image, top_right, top_right_value)) {
        track_assert_impl_log("opencv_get_gray_point_value(in_integral_image, top_right, top_right_value)", __FILE__,
                              __LINE__, false);
        return 0;
    }
    if (!opencv_get_gray_point_value64(in_integral_image, bottom_left, bottom_left_value)) {
        track_assert_impl_log("opencv_get_gray_point_value(in_integral_image, bottom_left, bottom_left_value)", __FILE__,
                              __LINE__, false);
        return 0;
    }
    if (!opencv_get_gray_point_value64(in_integral_image, bottom_right, bottom_right_value)) {
        track_assert_impl_log("opencv_get_gray_point_value(in_integral_image, bottom_right, bottom_right_value)",
                              __FILE__, __LINE__, false);
        return 0;
    }
    return top_left_value + bottom_right_value - top_right_value - bottom_left_value;
}

HaarFilter_Tessan::HaarFilter_Tessan(Json::Value config) {
    const Json::Value haar = config_member(config, "HaarFilter");
    m_division_num = config_int(haar, "division_num");
    m_all_edge_size_factor = config_double_array(haar, "all_edge_size_factor");
    m_border_edge_size_factor = config_double_array(haar, "border_edge_size_factor");
    // Must follow both list reads; without it haar_filter_cnn_head could index past a short list.
    check_factors(m_all_edge_size_factor, m_border_edge_size_factor);
}

void HaarFilter_Tessan::integralImage(const cv::Mat& src) {
    generate_haar_integral_mat_v2(src, m_integralmap, m_integralmap2);
    // The size kept here, not the integral's own, bounds the squares in haar_feature.
    m_disp_image_shape = src.size();
}

void HaarFilter_Tessan::calc_haar_feature(const std::vector<double>& haar_bbox,
                                          haar_featur_tessan_t& haar_feature) const {
    const cv::Rect rect = bbox_to_cv_rect(haar_bbox);
    haar_feature = haar_filter_cnn_head(rect, m_integralmap, m_integralmap2);
    haar_feature.haar_bbox = haar_bbox;
}

haar_featur_tessan_t HaarFilter_Tessan::haar_filter_cnn_head(const cv::Rect& bounding_rect,
                                                             const cv::Mat& integral_image_origin,
                                                             const cv::Mat& integral_image_sq) const {
    cv::Point anchor;
    int value = 0;
    box_division(bounding_rect, anchor, value);
    haar_featur_tessan_t result;
    for (int k = 0; k < kHaarSizes; ++k) {
        result.haar_feature_list.push_back(haar_feature(integral_image_origin, integral_image_sq, anchor, value,
                                                        m_all_edge_size_factor[k], m_border_edge_size_factor[k]));
    }
    // A size that leaves the image contributes -1, so the maximum is -1 only when all three sizes
    // fail, and a flat 0 still outranks them.
    result.haar_feature = *std::max_element(result.haar_feature_list.begin(), result.haar_feature_list.end());
    return result;
}

double HaarFilter_Tessan::haar_feature(const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                       const cv::Point& anchor, int value, double radius_factor1,
                                       double haar_inner_factor) const {
    const int64_t all_edge = ceil_edge(value, radius_factor1);
    const int64_t ax = anchor.x;
    const int64_t ay = anchor.y;
    // The test is strict so that left = ax - all_edge - 1 and top stay at 0 or above and right
    // stays below width, as the corner reads need; with all_edge 8 the anchor x must lie in
    // 9..width - 9.
    if (ay - all_edge <= 0 || ax - all_edge <= 0 || ax + all_edge >= m_disp_image_shape.width ||
        ay + all_edge >= m_disp_image_shape.height) {
        return -1;
    }
    const int64_t border = ceil_edge(value, haar_inner_factor);
    // Example: value 10 with factors 0.8 and 0.3 gives all_edge 8, border 3 and an inner half-size
    // of 5.
    const int64_t black_edge = all_edge - border;
    cv::Rect black_rect;
    cv::Rect all_rect;
    if (!square_around(anchor, black_edge, black_rect) || !square_around(anchor, all_edge, all_rect)) {
        return -1;
    }
    const int64_t black_feature = haar_feature_in_rect(integral_image_origin, black_rect);
    const int64_t all_feature = haar_feature_in_rect(integral_image_origin, all_rect);
    const int64_t all_feature2 = haar_feature_in_rect(integral_image_sq, all_rect);

    // Squares span 2e + 1 pixels per side: 17 x 17 = 289 outer and 11 x 11 = 121 inner pixels in
    // the example, leaving 168 ring pixels.
    const int64_t size = (2 * all_edge + 1) * (2 * all_edge + 1);
    const int64_t inner_count = (2 * black_edge + 1) * (2 * black_edge + 1);
    const double mean = static_cast<double>(all_feature) / static_cast<double>(size);
    const double mean2 = static_cast<double>(all_feature2) / static_cast<double>(size);
    // Variance as E[x^2] - E[x]^2; fabs keeps the root defined when rounding, or the saturated
    // squared image, makes the difference negative.
    const double norm_factor = std::sqrt(std::fabs(mean2 - mean * mean));
    // A flat square has no spread, so the feature is 0 instead of a division by zero.
    if (norm_factor == 0) {
        return 0;
    }
    // Equals inner_count * ring_count * (centre mean - ring mean); divided by size and the
    // deviation, the example gives 121 * 168 / 289 ≈ 70.3 times the mean difference in deviations,
    // positive when the centre is higher.
    const int64_t contrast = black_feature * (size - inner_count) - (all_feature - black_feature) * inner_count;
    return static_cast<double>(contrast) / static_cast<double>(size) / norm_factor;
}
