#include "utils/Tessan/DispAnalysis_v2_Tessan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/imgproc.hpp>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "utils/Tessan/config_read.h"

namespace {

// The convex fill of a contour as get_fill_convex_cpp gives it.
struct ConvexFill {
    cv::Rect rect;
    std::vector<cv::Point3i> points;
    int max_value = 1;
    std::map<int, int> count_per_value;
    std::map<int, std::vector<cv::Point3i>> points_per_value;
};

bool convex_fill(const cv::Mat& in_image, const std::vector<cv::Point>& in_contour, ConvexFill& out_fill) {
    return get_fill_convex_cpp(in_image, in_contour, out_fill.rect, out_fill.points, out_fill.max_value,
                               out_fill.count_per_value, out_fill.points_per_value);
}

enum class CentroidOutcome { kFound, kFillFailed, kNoWeight };

// The weighted centroid shared by get_max_layer_centroid_of_contour and
// get_contour_centroid; each reports its own assertion texts.
CentroidOutcome weighted_centroid(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                  cv::Point& out_point) {
    cv::Rect rect;
    int max_value = 1;
    long long m00 = 0;
    long long m10 = 0;
    long long m01 = 0;
    if (!get_fill_convex_moments(in_disp, in_contour, rect, max_value, m00, m10, m01)) {
        return CentroidOutcome::kFillFailed;
    }
    if (m00 == 0) {
        return CentroidOutcome::kNoWeight;
    }
    out_point = cv::Point(static_cast<int>(rect.x + m10 / m00), static_cast<int>(rect.y + m01 / m00));
    return CentroidOutcome::kFound;
}

// The box's image region: x, y truncated, width and height the truncated differences.
bool box_region(const cv::Mat& in_disp, const std::vector<double>& in_box, cv::Rect& out_rect, cv::Mat& out_region) {
    if (in_box.size() < 4) {
        return false;
    }
    out_rect = bbox_to_cv_rect(in_box);
    return opencv_submat(in_disp, out_rect, out_region);
}

// The contour in the region's coordinates: (x - x_min, y - y_min), in doubles, truncated.
std::vector<cv::Point> shift_contour(const std::vector<cv::Point>& in_contour, const std::vector<double>& in_box) {
    std::vector<cv::Point> shifted;
    shifted.reserve(in_contour.size());
    for (const cv::Point& p : in_contour) {
        shifted.emplace_back(trunc_to_int(p.x - in_box[0]), trunc_to_int(p.y - in_box[1]));
    }
    return shifted;
}

// The blobs above layer t of the region, their summed area added to in_out_area;
// out_largest is the first blob of the largest area. False when the layer or the
// blob search fails.
bool layer_blobs(const cv::Mat& in_region, int in_layer, double& in_out_area, std::vector<cv::Point>& out_largest) {
    cv::Mat layer;
    if (!opencv_threshold(in_region, layer, in_layer, cv::THRESH_TOZERO)) {
        return false;
    }
    std::vector<std::vector<cv::Point>> blobs;
    if (!opencv_find_contours(layer, blobs)) {
        return false;
    }
    double largest_area = -1.0;
    for (const std::vector<cv::Point>& blob : blobs) {
        double area = 0.0;
        opencv_contour_area(blob, area);
        area = std::fabs(area);
        in_out_area += area;
        if (area > largest_area) {
            largest_area = area;
            out_largest = blob;
        }
    }
    return true;
}

}  // namespace

std::string disparity_debug_path(const Json::Value& in_paths, const std::string& in_source, const char* in_key) {
    const char* kdu = in_source == "KDU1" ? "kdu_1" : "kdu_2";
    const Json::Value* node = &in_paths;
    for (const char* member : {"image_precoessing", kdu, in_key}) {
        if (!node->isObject() || !node->isMember(member)) {
            return std::string();
        }
        node = &(*node)[member];
    }
    return node->isString() ? node->asString() : std::string();
}

DispAnalysis_v2_Tessan::DispAnalysis_v2_Tessan(std::string /*config_path*/, Json::Value config,
                                               const Json::Value& save_image_paths, bool debug)
    : m_saved_paths(save_image_paths), m_debug(debug) {
    const Json::Value node = config_member(config, "DispAnalysis");
    m_disp_area_threshold = config_int(node, "disp_area_threshold");
    m_max_disp_distance_threshold_ratio = config_double(node, "max_disp_distance_threshold_ratio");
    m_shrink_x_length_ratio = config_double(node, "shrink_x_length_ratio");
    m_search_line_diff_threshold = config_double(node, "search_line_diff_threshold");
    m_search_line_max_diff_threshold = config_double(node, "search_line_max_diff_threshold");
}

void DispAnalysis_v2_Tessan::update_image(const cv::Mat& in_disp, const std::string& in_source, int in_sequence,
                                          cv::Mat& out_image) {
    cv::Mat working = in_disp.clone();
    opencv_mat_convert_to(working, working, CV_16S);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(working, working, cv::MORPH_CLOSE, kernel);
    cv::medianBlur(working, working, 3);
    out_image = working;
    if (m_debug) {
        const std::string dir = disparity_debug_path(m_saved_paths, in_source, "updated_disp");
        if (!dir.empty()) {
            opencv_imwrite(dir + "/" + std::to_string(in_sequence) + ".bmp", out_image);
        }
    }
}

cv::Point DispAnalysis_v2_Tessan::get_tallest_contour_centroid_filter_border(const cv::Mat& in_disp,
                                                                             const std::vector<cv::Point>& in_contour,
                                                                             const std::vector<double>& in_box) {
    return tallest_layer_search(in_disp, in_contour, in_box, true);
}

cv::Point DispAnalysis_v2_Tessan::get_tallest_contour_centroid(const cv::Mat& in_disp,
                                                               const std::vector<cv::Point>& in_contour,
                                                               const std::vector<double>& in_box) {
    return tallest_layer_search(in_disp, in_contour, in_box, false);
}

cv::Point DispAnalysis_v2_Tessan::tallest_layer_search(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                                       const std::vector<double>& in_box, bool in_depth_test) const {
    cv::Rect rect;
    cv::Mat region;
    if (!box_region(in_disp, in_box, rect, region)) {
        return cv::Point(0, 0);
    }
    cv::Rect fill_rect;
    int max_value = 1;
    long long m00 = 0;
    long long m10 = 0;
    long long m01 = 0;
    get_fill_convex_moments(region, shift_contour(in_contour, in_box), fill_rect, max_value, m00, m10, m01);
    const double depth =
        std::min(in_box[2] - in_box[0], in_box[3] - in_box[1]) * m_max_disp_distance_threshold_ratio;
    // Layer t holds the pixels above t, so it is layer t + 1 again when no pixel of the
    // region has the value t + 1: its blobs, largest blob, centroid and depth are those
    // of the layer above, and only the running area grows. The walk then costs one pass
    // per value the region holds rather than one per level, which a region of few values
    // under a high maximum (255) makes the difference of seconds.
    const std::vector<char> held = image_values_held(region, max_value + 1);
    struct Layer {
        bool known = false;          // the blobs of the layer above are at hand
        double area = 0.0;           // their summed area
        std::vector<cv::Point> largest;
        bool centroid_found = false;  // the centroid of `largest` was computed and found
        cv::Point centroid;
        bool deep = false;  // the centroid lies deeper than `depth` inside `largest`
    } layer;
    double area_sum = 0.0;
    for (int t = max_value; t >= 1; --t) {
        const bool same = layer.known && !held.empty() && !held[t + 1];
        if (!same) {
            layer = Layer();
            if (!layer_blobs(region, t, layer.area, layer.largest)) {
                continue;
            }
            layer.known = true;
        }
        area_sum += layer.area;
        // Without the depth test the first layer that reaches the area decides, even
        // with no blob at all when the threshold is 0 or less.
        if ((in_depth_test && area_sum == 0.0) || area_sum < m_disp_area_threshold) {
            continue;
        }
        if (!layer.centroid_found) {
            // A failed centroid is tried again, so that each layer reports its assertion.
            if (!get_max_layer_centroid_of_contour(region, layer.largest, layer.centroid)) {
                if (!in_depth_test) {
                    return cv::Point(0, 0);
                }
                continue;
            }
            layer.centroid_found = true;
            layer.deep = !in_depth_test ||
                         cv::pointPolygonTest(layer.largest, cv::Point2f(layer.centroid), true) > depth;
        }
        if (!layer.deep) {
            continue;
        }
        return cv::Point(trunc_to_int(in_box[0] + layer.centroid.x), trunc_to_int(in_box[1] + layer.centroid.y));
    }
    return cv::Point(0, 0);
}

cv::Point DispAnalysis_v2_Tessan::get_tallest_contour_centroid_old(const cv::Mat& in_disp,
                                                                   const std::vector<cv::Point>& in_contour,
                                                                   const std::vector<double>& /*in_box*/) {
    cv::Point centroid(0, 0);
    std::vector<cv::Point3d> search_line;
    int pod_dmax = 0;
    const double shrink_value = 0.0;
    if (!get_max_layer_centroid_and_search_line_of_contour(in_disp, in_contour, centroid, search_line, pod_dmax,
                                                           shrink_value)) {
        track_assert_impl_log("get_max_layer_centroid_and_search_line_of_contour(disp_image, contour, centroid, "
                              "search_line, pod_dmax, shrink_value)",
                              __FILE__, __LINE__, true);
        return cv::Point(0, 0);
    }
    return centroid;
}

bool get_max_layer_centroid_of_contour(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                       cv::Point& out_point) {
    switch (weighted_centroid(in_disp, in_contour, out_point)) {
    case CentroidOutcome::kFillFailed:
        track_assert_impl_log("get_fill_convex_cpp(in_disparity_image, in_contour, bounding_rect, "
                              "contour_point_list, max_disparity_value, contour_value_count_map, contour_value_map)",
                              __FILE__, __LINE__, true);
        return false;
    case CentroidOutcome::kNoWeight:
        track_assert_impl_log("m00 != 0", __FILE__, __LINE__, true);
        return false;
    case CentroidOutcome::kFound:
        break;
    }
    return true;
}

cv::Point DispAnalysis_v2_Tessan::get_contour_centroid(const cv::Mat& in_disp,
                                                       const std::vector<cv::Point>& in_contour) {
    cv::Point centroid(0, 0);
    switch (weighted_centroid(in_disp, in_contour, centroid)) {
    case CentroidOutcome::kFillFailed:
        track_assert_impl_log("get_fill_convex_cpp(disp_image, contour, bounding_rect, contour_point_list, "
                              "max_disparity_value, contour_value_count_map, contour_value_map)",
                              __FILE__, __LINE__, true);
        return cv::Point(0, 0);
    case CentroidOutcome::kNoWeight:
        track_assert_impl_log("m00 != 0", __FILE__, __LINE__, true);
        return cv::Point(0, 0);
    case CentroidOutcome::kFound:
        break;
    }
    return centroid;
}

double DispAnalysis_v2_Tessan::get_disp_area_fore_ratio(const cv::Mat& in_image,
                                                        const std::vector<cv::Point>& in_polygon) {
    ConvexFill fill;
    convex_fill(in_image, in_polygon, fill);
    if (fill.points.empty()) {
        return 0.0;
    }
    size_t foreground = 0;
    for (const cv::Point3i& p : fill.points) {
        if (p.z > 0) {
            ++foreground;
        }
    }
    return static_cast<double>(foreground) / static_cast<double>(fill.points.size());
}

std::vector<cv::Point3d> DispAnalysis_v2_Tessan::_get_fillConvex(const cv::Mat& /*in_image*/,
                                                                 const std::vector<cv::Point>& /*in_contour*/) {
    return std::vector<cv::Point3d>();
}
