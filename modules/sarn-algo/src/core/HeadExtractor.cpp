/*
 * Turns detector output and disparity foreground into ObjMeta records with image and world
 * locations. extract_head_from_cnn_head runs each CNN head through a chain of tests: prefilter
 * verdict, share of foreground in its box, centre-surround contrast, centroid and search line,
 * world transform, moving region. It appends one record per detection, with the first failing test
 * as its status; extract_head_from_cnn_body only copies detections with a status.
 * extract_head_from_disp_foreground works from the foreground image's own contours, drops those
 * failing a test and splits the rest into the head and buggage lists. cnn_head_to_object locates
 * each head with head_location_in_box and blends detector confidence with head_iou_with_body_list.
 */
#include "core/HeadExtractor.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <opencv2/imgproc.hpp>

#include "core/HeadLocation.h"
#include "core/TrackLog.h"
#include "core/config.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"

namespace {

// 4 pi for the roundness 4 pi A / P squared, which is 1 for a circle and about 0.785 for a square.
constexpr double kFourPi = 12.566370614359172;

// Copies what every path records from a detection; image and world locations stay at ObjMeta's
// defaults until a later step sets them.
ObjMeta record_of_detection(const inner_cnn_object_t& detection, int status) {
    ObjMeta record;
    record.obj_status = status;
    record.m_prob = detection.prob;
    record.current_hash = hash_of_cnn_object(detection.origin_object);
    record.m_cnn_bb = detection;
    record.m_area = detection.area;
    return record;
}

// The halved outline of a detection as four box corners.
std::vector<cv::Point> box_320_of_detection(const inner_cnn_object_t& detection) {
    // A four-point outline is taken as its own box; any other is reduced by
    // box_corners_of_contour.
    std::vector<cv::Point> contour = convert_contour_from_640_to_320(detection.contour);
    return contour.size() == 4 ? contour : box_corners_of_contour(contour);
}

// Integral images of the disparity image in OpenCV's layout: the given ones when
// they fit the image, otherwise built here.
void integral_images(const cv::Mat& in_disparity_image, const cv::Mat& in_origin, const cv::Mat& in_sq,
                     cv::Mat& out_origin, cv::Mat& out_sq) {
    // OpenCV integral images are one row and one column larger than their source; given images of
    // that size and CV_64F type are shared, not recomputed.
    const cv::Size size(in_disparity_image.cols + 1, in_disparity_image.rows + 1);
    if (in_origin.size() == size && in_sq.size() == size && in_origin.type() == CV_64F && in_sq.type() == CV_64F) {
        out_origin = in_origin;
        out_sq = in_sq;
        return;
    }
    // An unusable image leaves both outputs empty, which centre_surround_haar_feature answers with
    // -1.
    if (in_disparity_image.empty() || in_disparity_image.channels() != 1) {
        out_origin.release();
        out_sq.release();
        return;
    }
    cv::Mat disparity;
    in_disparity_image.convertTo(disparity, CV_64F);
    cv::integral(disparity, out_origin, out_sq, CV_64F, CV_64F);
}

// Share of the box's filled pixels that are non-zero in the foreground: a box covering 100 pixels,
// 40 of them foreground, gives 0.4. A box with fewer than three points, an empty or multi-channel
// image, or a box wholly off the image gives 0.
double disp_fore_ratio_of_box(const cv::Mat& in_foreground_image, const std::vector<cv::Point>& in_box) {
    if (in_foreground_image.empty() || in_foreground_image.channels() != 1 || in_box.size() < 3) {
        return 0;
    }
    cv::Mat mask = cv::Mat::zeros(in_foreground_image.size(), CV_8U);
    cv::fillConvexPoly(mask, in_box, cv::Scalar(255), cv::LINE_8, 0);
    const int total = cv::countNonZero(mask);
    if (total == 0) {
        return 0;
    }
    cv::Mat foreground = in_foreground_image != 0;
    cv::Mat inside;
    cv::bitwise_and(mask, foreground, inside);
    return static_cast<double>(cv::countNonZero(inside)) / total;
}

int disparity_at(const cv::Mat& in_disparity_image, int x, int y) {
    int value = 0;
    opencv_get_gray_point_value(in_disparity_image, cv::Point(x, y), value);
    return value;
}

// Without a height curve the absolute height stands in for the relative one.
double relative_height(const GroundHeightCurve* in_height_curve, const cv::Point3d& in_absolute) {
    if (in_height_curve == nullptr) {
        return in_absolute.z;
    }
    return in_height_curve->get_relative_height(in_absolute.z, cv::Point2d(in_absolute.x, in_absolute.y));
}

// World location of an image point, absolute and with the height above the ground;
// false (the failed transform logged) without a transformer or when it has none.
bool world_locations_of_image_point(const CoordinateTransformer* in_coordinate_transformer,
                                    const GroundHeightCurve* in_height_curve, const cv::Point3i& image_location,
                                    cv::Point3d& world_absolute_location, cv::Point3d& world_relative_location) {
    // A null transformer is logged with the same assertion text as a failed transform.
    if (in_coordinate_transformer == nullptr ||
        !in_coordinate_transformer->image_point_to_world_point(image_location.x, image_location.y, image_location.z,
                                                               world_absolute_location)) {
        track_assert_impl_log("in_coordinate_transformer->image_point_to_world_point(image_location.x, "
                              "image_location.y, image_location.z, world_absolute_location)",
                              __FILE__, __LINE__, false);
        return false;
    }
    world_relative_location = cv::Point3d(world_absolute_location.x, world_absolute_location.y,
                                          relative_height(in_height_curve, world_absolute_location));
    return true;
}

// Image point, search line and world locations of an extracted object.
void set_record_location(ObjMeta& record, const cv::Point3i& image_location,
                         const std::vector<cv::Point3i>& search_line, const cv::Point3d& world_absolute_location,
                         const cv::Point3d& world_relative_location) {
    record.m_image_location = image_location;
    record.m_centroid_point = image_location;
    record.m_search_line = search_line;
    record.m_absolute_location = world_absolute_location;
    record.m_relative_location = world_relative_location;
    record.m_fusion_relative_location = world_relative_location;
}

}  // namespace

// Looks the value up in g_algo_config on every call; nothing here caches it.
double algo_config_number(const char* in_section, const char* in_key) {
    return config_number(g_algo_config, in_section, in_key);
}

// Example: x 10, y 20, width 30, height 40 with prob 1 gives "10_20_40_60_fore_1.0000", the right
// and bottom edges being exclusive.
std::string hash_of_contour_rect(const cv::Rect& contour_rect, double prob) {
    char text[128];
    std::snprintf(text, sizeof(text), "%d_%d_%d_%d_fore_%.4f", contour_rect.x, contour_rect.y,
                  contour_rect.x + contour_rect.width, contour_rect.y + contour_rect.height, prob);
    return text;
}

// Width over height of the points' extent: x from 10 to 50 and y from 20 to 40 give 2. An empty
// contour gives 1.
double get_aspect_ratio(const std::vector<cv::Point2f>& contour) {
    if (contour.empty()) {
        return 1;
    }
    float min_x = 1000;
    float min_y = 1000;
    float max_x = 0;
    float max_y = 0;
    for (const cv::Point2f& p : contour) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    // Zero height gives infinity, or not a number when the width is zero too.
    return static_cast<double>(max_x - min_x) / static_cast<double>(max_y - min_y);
}

// Keeps the part of the contour at its top two disparity values. get_fill_convex_cpp supplies the
// contour's maximum, and the whole image is thresholded to zero at that maximum minus 2 (a maximum
// of 40 keeps 39 and 40). Contours are found in what remains, and the last one lying within the
// original contour is the result. If none qualifies or a step fails, the output is left as it was.
void get_clipped_contour(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& contour,
                         std::vector<cv::Point>& out_filtered_contour) {
    cv::Rect bounding_rect;
    std::vector<cv::Point3i> contour_point_list;
    int max_disparity_value = 1;
    std::map<int, int> contour_value_count_map;
    std::map<int, std::vector<cv::Point3i>> contour_value_map;
    if (!get_fill_convex_cpp(in_disparity_image, contour, bounding_rect, contour_point_list, max_disparity_value,
                             contour_value_count_map, contour_value_map)) {
        track_assert_impl_log("get_fill_convex_cpp(in_disparity_image, contour, bounding_rect, contour_point_list, "
                              "max_disparity_value, contour_value_count_map, contour_value_map)",
                              __FILE__, __LINE__, true);
        return;
    }
    cv::Mat top;
    // THRESH_TOZERO keeps only values strictly above the threshold. The whole image is
    // thresholded, so candidates elsewhere are removed by the containment test below.
    if (!opencv_threshold(in_disparity_image, top, max_disparity_value - 2, cv::ThresholdTypes::THRESH_TOZERO)) {
        return;
    }
    std::vector<std::vector<cv::Point>> contours;
    if (!opencv_find_contours(top, contours)) {
        return;
    }
    for (const std::vector<cv::Point>& candidate : contours) {
        if (contour_is_within_contour(candidate, contour)) {
            out_filtered_contour = candidate;
        }
    }
}

// Walks the distinct values from largest down, adding up their counts, and returns the first value
// whose running total reaches min_area. That value is replaced by the smallest one when it is 0,
// and the smallest is also the answer when the total never gets there. Example: {5, 5, 7, 9} gives
// 7 for min_area 2 and 5 for min_area 4. A min_area of 0 or below gives the largest value unless
// that is 0.
int depth_value_in_vector(const std::vector<int>& in_vector, int min_area) {
    if (in_vector.empty()) {
        return 0;
    }
    std::map<int, int> counts;
    for (int value : in_vector) {
        ++counts[value];
    }
    const int smallest = counts.begin()->first;
    long long running = 0;
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        running += it->second;
        if (running >= min_area) {
            return it->first != 0 ? it->first : smallest;
        }
    }
    return smallest;
}

// Contrast of a box's centre against the ring around it, computed from disparity integrals and
// normalised by the standard deviation over the outer square. Both squares centre on the box
// centre: the outer half-size is (shorter side - 1) / 2 and the inner one is half of that. A 10 x
// 10 box gives half-sizes 4 and 2, that is squares of 81 and 25 pixels. Returns -1 for unusable
// integrals, for boxes shorter than 5 on a side or extending past the image, and 0 for a flat
// square.
double centre_surround_haar_feature(const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                    const cv::Rect& in_box) {
    if (integral_image_origin.empty() || integral_image_origin.type() != CV_64F ||
        integral_image_sq.size() != integral_image_origin.size() || integral_image_sq.type() != CV_64F) {
        return -1;
    }
    const int width = integral_image_origin.cols - 1;
    const int height = integral_image_origin.rows - 1;
    const int ax = in_box.x + in_box.width / 2;
    const int ay = in_box.y + in_box.height / 2;
    const int half = (std::min(in_box.width, in_box.height) - 1) / 2;
    const int inner = half / 2;
    // These bounds keep x1 = ax + half + 1 at most the image width, the last valid column of the
    // integral.
    if (inner < 1 || ax - half < 0 || ay - half < 0 || ax + half >= width || ay + half >= height) {
        return -1;
    }
    // Sum over the square of half-size h around the anchor, both ends included.
    auto square_sum = [&](const cv::Mat& integral, int h) {
        const int x0 = ax - h;
        const int y0 = ay - h;
        const int x1 = ax + h + 1;
        const int y1 = ay + h + 1;
        return integral.at<double>(y1, x1) - integral.at<double>(y0, x1) - integral.at<double>(y1, x0) +
               integral.at<double>(y0, x0);
    };
    const double size = (2.0 * half + 1) * (2.0 * half + 1);
    const double inner_size = (2.0 * inner + 1) * (2.0 * inner + 1);
    const double all_sum = square_sum(integral_image_origin, half);
    const double all_sq_sum = square_sum(integral_image_sq, half);
    const double black_sum = square_sum(integral_image_origin, inner);
    const double mean = all_sum / size;
    // fabs absorbs a slightly negative variance from rounding; a flat square has no spread, so 0
    // is returned instead of dividing by it.
    const double norm_factor = std::sqrt(std::fabs(all_sq_sum / size - mean * mean));
    if (norm_factor == 0) {
        return 0;
    }
    // Inner sum weighted by the ring's area, minus ring sum weighted by the inner area: equal
    // means give 0, and a higher centre gives a positive value.
    return (black_sum * (size - inner_size) - (all_sum - black_sum) * inner_size) / size / norm_factor;
}

bool HeadExtractor::extract_head_from_cnn_body(int /*kdu_id*/, const std::vector<inner_cnn_object_t>& in_cnn_list,
                                               const cv::Mat& /*in_disparity_image*/,
                                               const CoordinateTransformer* /*in_coordinate_transformer*/,
                                               const GroundHeightCurve* /*in_height_curve*/,
                                               std::vector<ObjMeta>& out_result_list) {
    // One record per detection, appended to whatever the list already holds; no locations are
    // computed.
    for (const inner_cnn_object_t& detection : in_cnn_list) {
        const int status = detection.prefilter_status != CNN_FILTER_REASON_NONE ? HEAD_EXTRACT_STATUS_PREFILTERED
                                                                                : HEAD_EXTRACT_STATUS_BODY;
        out_result_list.push_back(record_of_detection(detection, status));
    }
    return true;
}

bool HeadExtractor::extract_head_from_cnn_head(int /*kdu_id*/, const std::vector<inner_cnn_object_t>& in_cnn_list,
                                               const cv::Mat& in_disparity_image, const cv::Mat& in_foreground_image,
                                               const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                               const CoordinateTransformer* in_coordinate_transformer,
                                               const GroundHeightCurve* in_height_curve,
                                               const obj_track_region_t& moving_region,
                                               std::vector<ObjMeta>& out_result_list) {
    cv::Mat integral_origin;
    cv::Mat integral_sq;
    bool integrals_ready = false;
    // Each detection yields exactly one appended record; the first test it fails sets its status
    // and the remaining tests are skipped.
    for (const inner_cnn_object_t& detection : in_cnn_list) {
        ObjMeta record = record_of_detection(detection, HEAD_EXTRACT_STATUS_VALID);
        const std::vector<cv::Point> box = box_320_of_detection(detection);
        if (detection.prefilter_status != CNN_FILTER_REASON_NONE) {
            record.obj_status = HEAD_EXTRACT_STATUS_PREFILTERED;
            out_result_list.push_back(record);
            continue;
        }
        // Measured on the foreground at the 320 scale; a box outside the image scores 0 and fails
        // any positive threshold.
        if (disp_fore_ratio_of_box(in_foreground_image, box) <
            algo_config_number("ObjExtractor", "disp_fore_ratio_threshold")) {
            record.obj_status = HEAD_EXTRACT_STATUS_DISP_FORE_RATIO;
            out_result_list.push_back(record);
            continue;
        }
        // Integrals are prepared at most once per call, and only if some detection reaches the
        // contrast test.
        if (!integrals_ready) {
            integral_images(in_disparity_image, integral_image_origin, integral_image_sq, integral_origin,
                            integral_sq);
            integrals_ready = true;
        }
        cv::Rect box_rect;
        opencv_contour_bounding_rect(box, box_rect);
        // Unusable integrals and boxes that are too small or past the edge give -1, which fails
        // any threshold above -1.
        if (centre_surround_haar_feature(integral_origin, integral_sq, box_rect) <
            algo_config_number("DispAnalysis", "haar_feature_threshold")) {
            record.obj_status = HEAD_EXTRACT_STATUS_HAAR_FEATURE;
            out_result_list.push_back(record);
            continue;
        }
        cv::Point3i image_location;
        std::vector<cv::Point3i> search_line;
        if (!centroid_and_search_line_of_box(in_disparity_image, box, image_location, search_line)) {
            record.obj_status = HEAD_EXTRACT_STATUS_NO_LOCATION;
            out_result_list.push_back(record);
            continue;
        }
        cv::Point3d world_absolute_location;
        cv::Point3d world_relative_location;
        // World locations need a transformer; without one the detection is logged and kept with
        // HEAD_EXTRACT_STATUS_NO_LOCATION.
        if (!world_locations_of_image_point(in_coordinate_transformer, in_height_curve, image_location,
                                            world_absolute_location, world_relative_location)) {
            record.obj_status = HEAD_EXTRACT_STATUS_NO_LOCATION;
            out_result_list.push_back(record);
            continue;
        }
        // A head outside the moving region still gets its locations, unlike detections that failed
        // earlier tests.
        record.obj_status = point_is_in_region(world_relative_location, moving_region)
                                ? HEAD_EXTRACT_STATUS_VALID
                                : HEAD_EXTRACT_STATUS_OUT_OF_REGION;
        set_record_location(record, image_location, search_line, world_absolute_location, world_relative_location);
        out_result_list.push_back(record);
    }
    return true;
}

bool HeadExtractor::extract_head_from_disp_foreground(
    int /*kdu_id*/, const cv::Mat& in_disp_foreground_image, const cv::Mat& in_disparity_image,
    const CoordinateTransformer* in_coordinate_transformer, const GroundHeightCurve* in_height_curve,
    const obj_track_region_t& moving_region, const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
    std::vector<ObjMeta>& out_head_list, std::vector<ObjMeta>& out_buggage_list) {
    std::vector<std::vector<cv::Point>> contours;
    // A failed contour search is treated like an empty image: true with no records.
    if (!opencv_find_contours(in_disp_foreground_image, contours)) {
        return true;
    }
    cv::Mat integral_origin;
    cv::Mat integral_sq;
    // Prepared once for all contours, before any of them is tested.
    integral_images(in_disparity_image, integral_image_origin, integral_image_sq, integral_origin, integral_sq);

    for (const std::vector<cv::Point>& contour : contours) {
        // 1. The rotated box at 320 (corners truncated) and its upright box at 640.
        cv::RotatedRect rotated;
        if (!opencv_min_area_rect(contour, rotated)) {
            continue;
        }
        cv::Point2f corners[4];
        rotated.points(corners);
        std::vector<cv::Point2f> box_320;
        std::vector<cv::Point> box_640;
        for (const cv::Point2f& corner : corners) {
            // Truncation toward zero: a corner at 12.9 becomes 12 (24 at the 640 scale) and one at
            // -0.7 becomes 0.
            const float x = std::trunc(corner.x);
            const float y = std::trunc(corner.y);
            box_320.emplace_back(x, y);
            box_640.emplace_back(static_cast<int>(x) * 2, static_cast<int>(y) * 2);
        }
        const cv::Rect bbox = cv::boundingRect(box_640);
        // The key is built from the 640 box with a fixed prob of 1.0, matching the record's
        // m_prob.
        const std::string key = hash_of_contour_rect(bbox, 1.0);

        // 2. Area and 3. aspect ratio.
        double area = 0;
        opencv_contour_area(contour, area);
        // Area of the raw contour at the 320 scale.
        if (area < algo_config_number("ObjExtractor", "contours_area_prefilter_threshold")) {
            continue;
        }
        const double aspect_threshold = algo_config_number("ObjExtractor", "aspect_ratio_threshold");
        // With a threshold of 2, ratios from 0.5 to 2 pass.
        const double aspect = get_aspect_ratio(box_320);
        // A degenerate box (one point) has no ratio: not a number fails the test.
        if (!(aspect <= aspect_threshold && aspect >= 1 / aspect_threshold)) {
            continue;
        }

        // 4. The contour of its two highest values.
        std::vector<cv::Point> clipped;
        // Clipping thresholds the foreground image, not the raw disparity, so only foreground
        // pixels can form the top part.
        get_clipped_contour(in_disp_foreground_image, contour, clipped);
        if (clipped.empty()) {
            continue;
        }

        // 5. Image and world locations.
        cv::Point3i image_location;
        std::vector<cv::Point3i> search_line;
        // The location comes from the box of the whole contour, not of the clipped part.
        if (!centroid_and_search_line_of_box(in_disparity_image, box_corners_of_contour(contour), image_location,
                                             search_line)) {
            continue;
        }
        cv::Point3d world_absolute_location;
        cv::Point3d world_relative_location;
        if (!world_locations_of_image_point(in_coordinate_transformer, in_height_curve, image_location,
                                            world_absolute_location, world_relative_location)) {
            continue;
        }
        // Unlike the CNN path, objects outside the moving region are dropped without a record.
        if (!point_is_in_region(world_relative_location, moving_region)) {
            continue;
        }

        // 6. Classification.
        double clipped_area = 0;
        opencv_contour_area(clipped, clipped_area);
        enum { UNTYPED, HEAD, BUGGAGE } type = BUGGAGE;
        // An object stays buggage unless its clipped area lies strictly between the two limits and
        // its height above the ground exceeds the height threshold. Such an object becomes a head
        // only when both its roundness and its contrast exceed their thresholds; otherwise it is
        // dropped.
        if (clipped_area > algo_config_number("ObjExtractor", "area_classification_min_threshold") &&
            clipped_area < algo_config_number("ObjExtractor", "area_classification_max_threshold") &&
            world_relative_location.z > algo_config_number("ObjExtractor", "height_classification_threshold")) {
            const double perimeter = cv::arcLength(clipped, true);
            // A closed outline with zero perimeter gets roundness 0 instead of a division by zero.
            const double roundness = perimeter > 0 ? kFourPi * clipped_area / (perimeter * perimeter) : 0;
            // The contrast uses the upright box of the raw contour, not the clipped one.
            const double haar = centre_surround_haar_feature(integral_origin, integral_sq, cv::boundingRect(contour));
            type = (roundness > algo_config_number("ObjExtractor", "roundness_threshold") &&
                    haar > algo_config_number("ObjExtractor", "fore_haar_feature_threshold"))
                       ? HEAD
                       : UNTYPED;
        }
        if (type == UNTYPED) {
            continue;
        }

        // 7. Body points: the corners of the 640 box, clamped and halved.
        const cv::Point corners_640[2] = {bbox.tl(), cv::Point(bbox.x + bbox.width, bbox.y + bbox.height)};
        cv::Point3d body_relative[2];
        bool body_ok = true;
        for (int i = 0; i < 2 && body_ok; ++i) {
            const int x = py_floor_div(std::min(std::max(corners_640[i].x, 0), 639), 2);
            const int y = py_floor_div(std::min(std::max(corners_640[i].y, 0), 479), 2);
            const int d = disparity_at(in_disparity_image, x, y);
            cv::Point3d absolute;
            // A failure at either corner drops the whole object; the logged text names which
            // corner failed.
            if (in_coordinate_transformer == nullptr ||
                !in_coordinate_transformer->image_point_to_world_relative_point(x, y, d, absolute, body_relative[i],
                                                                                in_height_curve)) {
                track_assert_impl_log(
                    i == 0 ? "in_coordinate_transformer->image_point_to_world_relative_point(point_1_image_location.x, "
                             "point_1_image_location.y, point_1_image_location.z, point_1_world_absulute_location, "
                             "point_1_world_relative_location, in_height_curve)"
                           : "in_coordinate_transformer->image_point_to_world_relative_point(point_2_image_location.x, "
                             "point_2_image_location.y, point_2_image_location.z, point_2_world_absulute_location, "
                             "point_2_world_relative_location, in_height_curve)",
                    __FILE__, __LINE__, true);
                body_ok = false;
            }
        }
        if (!body_ok) {
            continue;
        }

        // 8. The record.
        ObjMeta record;
        record.obj_status = HEAD_EXTRACT_STATUS_VALID;
        // Foreground objects come from no detector, so their probability is fixed at 1.
        record.m_prob = 1.0;
        record.current_hash = key;
        set_record_location(record, image_location, search_line, world_absolute_location, world_relative_location);
        record.m_area = area;
        record.m_object_body.point_1_world_relative_location = body_relative[0];
        record.m_object_body.point_2_world_relative_location = body_relative[1];
        (type == HEAD ? out_head_list : out_buggage_list).push_back(record);
    }
    return true;
}

void cnn_head_to_object(const track_core_config_t& /*in_config_params*/,
                        const std::vector<inner_cnn_object_t>& in_cnn_object_list, const cv::Mat& in_disparity_image,
                        const cv::Mat& /*in_rgb_image*/, std::vector<ObjMeta>& out_object_list,
                        const CoordinateTransformer* in_coordinate_transformer,
                        const GroundHeightCurve* in_height_curve,
                        const std::vector<inner_cnn_object_t>& in_body_list) {
    // Each head is timed from here for the two speed log entries below.
    for (const inner_cnn_object_t& detection : in_cnn_object_list) {
        timeval start_time;
        gettimeofday(&start_time, nullptr);
        const std::vector<cv::Point> contour_320 = box_320_of_detection(detection);

        ObjMeta record;
        record.m_cnn_bb = detection;
        record.m_prob = detection.prob;
        record.obj_status = HEAD_EXTRACT_STATUS_VALID;

        cv::Point3i head_image_point;
        cv::Point3d max_point_world_location;
        cv::Point3i centroid_point;
        std::vector<cv::Point3i> search_line;
        // A head that cannot be located is logged and produces no record, so the output can be
        // shorter than the input.
        if (!head_location_in_box(contour_320, in_disparity_image, in_coordinate_transformer, in_height_curve,
                                  head_image_point, max_point_world_location, centroid_point, search_line)) {
            track_assert_impl_log("max_height_location_in_contour(contour_320, in_disparity_image, "
                                  "in_coordinate_transformer, in_height_curve, head_image_point, "
                                  "max_point_world_location, centroid_point, search_line)",
                                  __FILE__, __LINE__, true);
            continue;
        }
        escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "cnn_head_to_object head prob:%.3f, step 1 %.3f ms\n",
                            detection.prob, calculate_duration(start_time, true));
        if (search_line.empty() && record.obj_status == HEAD_EXTRACT_STATUS_VALID) {
            record.obj_status = 2;
        }
        record.m_image_location = head_image_point;
        record.m_centroid_point = centroid_point;
        record.m_search_line = search_line;

        // World coordinates are rounded to two decimals first, so the relative height and location
        // are computed from the rounded values.
        record.m_X = py_bankers_round(max_point_world_location.x, 2);
        record.m_Y = py_bankers_round(max_point_world_location.y, 2);
        record.m_absolute_height = py_bankers_round(max_point_world_location.z, 2);
        record.m_absolute_location = cv::Point3d(record.m_X, record.m_Y, record.m_absolute_height);
        record.current_hash = hash_of_cnn_object(detection.origin_object);

        double height = in_height_curve != nullptr
                            ? in_height_curve->get_relative_height(record.m_absolute_height,
                                                                   cv::Point2d(record.m_X, record.m_Y))
                            : record.m_absolute_height;
        // Heights below 1 are raised to 1: a relative height of -0.3 is stored as 1.
        height = std::max(height, 1.0);
        record.m_relative_height = height;
        record.m_relative_location = cv::Point3d(record.m_X, record.m_Y, height);

        const cv::Point2d center = py_contour_center(detection.contour);
        record.m_image_location_for_merge = cv::Point3d(center.x, center.y, head_image_point.z);
        // m_fusion_relative_location changes only with a height curve and a successful transform;
        // otherwise it keeps ObjMeta's default.
        if (in_height_curve != nullptr) {
            cv::Point3d absolute;
            cv::Point3d relative;
            if (in_coordinate_transformer->image_point_to_world_relative_point(center.x, center.y, head_image_point.z,
                                                                               absolute, relative, in_height_curve)) {
                record.m_fusion_relative_location = relative;
            }
        }
        escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "cnn_head_to_object head prob:%.3f, step 2 %.3f ms\n",
                            detection.prob, calculate_duration(start_time, true));

        record.m_body_iou = head_iou_with_body_list(record.m_cnn_bb, in_body_list);
        // Equal weights: detector confidence 0.8 and m_body_iou 0.4 give 0.6.
        record.m_confidence = 0.5 * detection.origin_object.confidence + 0.5 * record.m_body_iou;
        out_object_list.push_back(record);
    }
}
