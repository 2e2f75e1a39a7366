#include "core/utils.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"

namespace {

int trunc_to_int(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof(buffer)) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Type names of the detection printers.
std::string printer_type_name(int type) {
    switch (type) {
    case 0: return "background";
    case 1: return "head";
    case 2: return "body";
    case 3: return "babystroller";
    case 4: return "luggage";
    case 5: return "package";
    case 6: return "wheelchair";
    default: return format_text("%d", type);
    }
}

}  // namespace

double get_point_distance(const cv::Point3d& point1, const cv::Point3d& point2) {
    const cv::Point3d d = point1 - point2;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

double get_appearance_distance(const std::vector<cv::Mat>& appearance1, const std::vector<cv::Mat>& appearance2) {
    if (appearance1.empty()) {
        return 0;
    }
    // A second list shorter than the first is compared over the common length.
    const size_t count = std::min(appearance1.size(), appearance2.size());
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        double cost = 0;
        for (int j = 0; j < 8; ++j) {
            double hist_value1 = 0;
            double hist_value2 = 0;
            if (!opencv_get_mat_point_double_value(appearance1[i], cv::Point(0, j), hist_value1)) {
                track_assert_impl_log("opencv_get_mat_point_double_value(appearance1[i], cv::Point(0, j), hist_value1)",
                                      __FILE__, __LINE__, true);
                return total;
            }
            if (!opencv_get_mat_point_double_value(appearance2[i], cv::Point(0, j), hist_value2)) {
                track_assert_impl_log("opencv_get_mat_point_double_value(appearance2[i], cv::Point(0, j), hist_value2)",
                                      __FILE__, __LINE__, true);
                return total;
            }
            cost += (hist_value1 - hist_value2) * (hist_value1 - hist_value2);
        }
        total += cost;
    }
    return std::sqrt(total);
}

double iou_of_head_and_body(const inner_cnn_object_t& in_cnn_head, const inner_cnn_object_t& in_cnn_body) {
    cv::Rect head_bounding_box;
    cv::Rect body_bounding_box;
    if (!TRACK_ASSERT_LOG(opencv_contour_bounding_rect(in_cnn_head.contour, head_bounding_box))) {
        return 0;
    }
    if (!TRACK_ASSERT_LOG(opencv_contour_bounding_rect(in_cnn_body.contour, body_bounding_box))) {
        return 0;
    }
    const double head_area = static_cast<double>(head_bounding_box.width) * head_bounding_box.height;
    if (head_area <= 0) {
        return 0;
    }
    const long long overlap_width =
        std::max(0LL, std::min<long long>(head_bounding_box.br().x, body_bounding_box.br().x) -
                          std::max<long long>(head_bounding_box.x, body_bounding_box.x));
    const long long overlap_height =
        std::max(0LL, std::min<long long>(head_bounding_box.br().y, body_bounding_box.br().y) -
                          std::max<long long>(head_bounding_box.y, body_bounding_box.y));
    return static_cast<double>(overlap_width) * static_cast<double>(overlap_height) / head_area;
}

double head_iou_with_body_list(const inner_cnn_object_t& in_cnn_head,
                               const std::vector<inner_cnn_object_t>& in_body_list) {
    double best = 0;
    for (const inner_cnn_object_t& body : in_body_list) {
        double iou = iou_of_head_and_body(in_cnn_head, body);
        if (iou > best) {
            best = iou;
        }
    }
    return best;
}

bool centroid_of_contour(const std::vector<cv::Point>& in_contour, cv::Point& out_centroid) {
    cv::Moments m = cv::moments(in_contour);
    if (m.m00 == 0) {
        return false;
    }
    out_centroid = cv::Point(trunc_to_int(m.m10 / m.m00), trunc_to_int(m.m01 / m.m00));
    return true;
}

bool contour_is_within_contour(const std::vector<cv::Point>& in_higher_contour,
                               const std::vector<cv::Point>& in_lower_contour) {
    if (in_higher_contour.empty()) {
        return false;
    }
    const cv::Point2f first(static_cast<float>(in_higher_contour[0].x), static_cast<float>(in_higher_contour[0].y));
    return cv::pointPolygonTest(in_lower_contour, first, false) >= 0;
}

bool point_is_in_contour(const std::vector<cv::Point2d>& in_contour, const cv::Point2d& in_point) {
    if (!TRACK_ASSERT_LOG((!in_contour.empty()))) {
        return false;
    }
    std::vector<cv::Point2f> contour;
    contour.reserve(in_contour.size());
    for (const cv::Point2d& p : in_contour) {
        contour.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    const cv::Point2f point(static_cast<float>(in_point.x), static_cast<float>(in_point.y));
    return cv::pointPolygonTest(contour, point, false) >= 0;
}

bool point_is_in_region(const cv::Point2d& in_point, const obj_track_region_t& in_region) {
    const double half_x = in_region.height / 2;
    const double half_y = in_region.width / 2;
    const double cx = in_region.center_x;
    const double cy = in_region.center_y;
    return cx - half_x <= in_point.x && in_point.x <= cx + half_x && cy - half_y <= in_point.y &&
           in_point.y <= cy + half_y;
}

bool point_is_in_region(const cv::Point3d& in_point, const obj_track_region_t& in_region) {
    return point_is_in_region(cv::Point2d(in_point.x, in_point.y), in_region) && in_point.z >= -60;
}

cv::Rect obj_track_region_to_cv_rect(const obj_track_region_t& in_region) {
    const int half_x = std::abs(in_region.height / 2);
    const int half_y = std::abs(in_region.width / 2);
    return cv::Rect(in_region.center_x - half_x, in_region.center_y - half_y, 2 * half_x, 2 * half_y);
}

obj_track_region_t cv_rect_to_obj_track_region(const cv::Rect& in_rect) {
    obj_track_region_t region;
    region.center_x = in_rect.x + in_rect.width / 2;
    region.center_y = in_rect.y + in_rect.height / 2;
    region.width = in_rect.height;
    region.height = in_rect.width;
    return region;
}

std::vector<cv::Point> convert_contour_from_640_to_320(const std::vector<cv::Point>& in_contour) {
    std::vector<cv::Point> out;
    out.reserve(in_contour.size());
    for (const cv::Point& p : in_contour) {
        out.emplace_back(py_floor_div(p.x, 2), py_floor_div(p.y, 2));
    }
    return out;
}

void cnn_object_to_contour(const cnn_object_t& in_cnn_object, std::vector<cv::Point>& out_contour) {
    out_contour.emplace_back(in_cnn_object.left, in_cnn_object.top);
    out_contour.emplace_back(in_cnn_object.right, in_cnn_object.top);
    out_contour.emplace_back(in_cnn_object.right, in_cnn_object.bottom);
    out_contour.emplace_back(in_cnn_object.left, in_cnn_object.bottom);
}

bool rectify_cnn_object_forward(const std::vector<cnn_object_t>& in_cnn_object_list,
                                std::vector<inner_cnn_object_t>& out_inner_cnn_object_list,
                                const remap_forward_t& remap_forward) {
    for (const cnn_object_t& box : in_cnn_object_list) {
        std::vector<cv::Point2d> origin_point_list = {
            cv::Point2d(box.left, box.top), cv::Point2d(box.right, box.top), cv::Point2d(box.right, box.bottom),
            cv::Point2d(box.left, box.bottom)};
        std::vector<cv::Point2d> rectified_point_list;
        if (!TRACK_ASSERT_LOG(opencv_undistort_points_forward(origin_point_list, rectified_point_list, remap_forward))) {
            continue;
        }
        inner_cnn_object_t inner;
        inner.origin_object = box;
        inner.type = box.type;
        inner.prob = box.confidence;
        for (const cv::Point2d& p : rectified_point_list) {
            inner.contour.emplace_back(trunc_to_int(p.x), trunc_to_int(p.y));
        }
        inner.is_reserved = false;
        inner.prefilter_status = CNN_FILTER_REASON_NONE;
        inner.area = 0;
        inner.bounding_box = cv::Rect();
        inner.haar_feature = cnn_haar_feature_t();
        out_inner_cnn_object_list.push_back(inner);
    }
    return true;
}

double area_of_cnn_object(const cnn_object_t& in_cnn_object) {
    if (!TRACK_ASSERT_SILENT(in_cnn_object.right > in_cnn_object.left)) {
        return 0;
    }
    if (!TRACK_ASSERT_SILENT(in_cnn_object.bottom > in_cnn_object.top)) {
        return 0;
    }
    const long long width = static_cast<long long>(in_cnn_object.right) - in_cnn_object.left;
    const long long height = static_cast<long long>(in_cnn_object.bottom) - in_cnn_object.top;
    return static_cast<double>(width) * static_cast<double>(height);
}

std::string cnn_type_to_string(int in_type) {
    switch (in_type) {
    case CNN_OBJECT_TYPE_HEAD: return "head";
    case CNN_OBJECT_TYPE_BODY: return "body";
    case CNN_OBJECT_TYPE_BABY_STROLLER: return "babystroller";
    case CNN_OBJECT_TYPE_LUGGAGE: return "luggage";
    default: return "undefined";
    }
}

std::string source_to_string(object_sourct_t in_source) {
    switch (static_cast<int>(in_source)) {
    case OBJECT_SOURCE_NONE: return "NONE";
    case OBJECT_SOURCE_KDU1: return "KDU1";
    case OBJECT_SOURCE_KDU2: return "KDU2";
    case OBJECT_SOURCE_BOTH: return "BOTH";
    default: return "false";
    }
}

std::string string_of_mat_type(int in_type) {
    switch (in_type) {
    case 0: return "CV_8UC1";
    case 2: return "CV_16U";
    case 3: return "CV_16SC1";
    case 5: return "CV_32FC1";
    case 16: return "CV_8UC3";
    case 19: return "CV_16SC3";
    default: return format_text("undefined %d", in_type);
    }
}

std::string hash_of_cnn_object(const cnn_object_t& in_cnn_object) {
    return format_text("%.1f_%.1f_%.1f_%.1f_%s_%.4f", static_cast<double>(in_cnn_object.left),
                       static_cast<double>(in_cnn_object.top), static_cast<double>(in_cnn_object.right),
                       static_cast<double>(in_cnn_object.bottom), cnn_type_to_string(in_cnn_object.type).c_str(),
                       in_cnn_object.confidence);
}

std::string hash_of_cnn_result(const std::vector<double>& in_box, int in_label, double in_prob) {
    // A box with fewer than four values is reported; the missing values read as 0.
    TRACK_ASSERT_LOG(in_box.size() >= 4);
    double v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < in_box.size(); ++i) {
        v[i] = in_box[i];
    }
    return format_text("%.1f_%.1f_%.1f_%.1f_%d_%.4f", v[0], v[1], v[2], v[3], in_label, in_prob);
}

std::string point_string(const cv::Point3d& in_point) {
    return format_text("(%.2f, %.2f, %.2f)", in_point.x, in_point.y, in_point.z);
}

double get_vector_last_mean_value(const std::vector<double>& in_values, int in_window_size) {
    const long long n = static_cast<long long>(in_values.size());
    if (n == 0 || in_window_size <= 0) {
        return 0;
    }
    const long long start = std::max(n - in_window_size, 0LL);
    double sum = 0;
    for (long long i = start; i < n; ++i) {
        sum += in_values[static_cast<size_t>(i)];
    }
    return sum / static_cast<double>(n - start);
}

double calculate_duration(timeval& in_out_start_time, bool in_update) {
    timeval now;
    gettimeofday(&now, nullptr);
    const double elapsed = static_cast<double>(now.tv_sec - in_out_start_time.tv_sec) * 1000.0 +
                           static_cast<double>(now.tv_usec / 1000) -
                           static_cast<double>(in_out_start_time.tv_usec / 1000);
    if (in_update) {
        gettimeofday(&in_out_start_time, nullptr);
    }
    return elapsed;
}

bool make_dir(const std::string& in_path) {
    return mkdir(in_path.c_str(), 0777) == 0;
}

void print_cnn_object_list(const std::string& in_list_name, const std::vector<cnn_object_t>& in_list) {
    track_log("%s:(%d)\n", in_list_name.c_str(), static_cast<int>(in_list.size()));
    for (const cnn_object_t& box : in_list) {
        track_log("cnn type:%s, prob:%.4f, bounding box:(%d, %d, %d, %d)\n", printer_type_name(box.type).c_str(),
                  box.confidence, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }
}

void print_inner_cnn_object_list(const std::string& in_list_name, const std::vector<inner_cnn_object_t>& in_list) {
    track_log("%s:(%d)\n", in_list_name.c_str(), static_cast<int>(in_list.size()));
    for (const inner_cnn_object_t& cnn_object : in_list) {
        cv::Rect bounding_rect;
        double area = 0;
        if (!TRACK_ASSERT_LOG(opencv_contour_bounding_rect(cnn_object.contour, bounding_rect))) {
            continue;
        }
        if (!TRACK_ASSERT_LOG(opencv_contour_area(cnn_object.contour, area))) {
            continue;
        }
        const cnn_object_t& o = cnn_object.origin_object;
        track_log("cnn type:%s, prob:%.4f, prefilter_status:%d, origin_cnn:(%d,%d,%d,%d), bounding box:(%d,%d,%d,%d), "
                  "haar:%.2f, area:%.0f, contour:",
                  printer_type_name(cnn_object.type).c_str(), cnn_object.prob,
                  static_cast<int>(cnn_object.prefilter_status), o.left, o.top, o.right - o.left, o.bottom - o.top,
                  bounding_rect.x, bounding_rect.y, bounding_rect.width, bounding_rect.height,
                  cnn_object.haar_feature.max_haar_feature, area);
        for (const cv::Point& p : cnn_object.contour) {
            track_log("(%d,%d),", p.x, p.y);
        }
        track_log("\n");
    }
}

void print_contour_value_map(const std::map<int, std::vector<cv::Point3i>>& in_contour_value_map,
                             const cv::Rect& in_bounding_rect) {
    for (const auto& entry : in_contour_value_map) {
        printf("disparity:%d, values: ", entry.first);
        for (const cv::Point3i& p : entry.second) {
            printf("(%d,%d,%d),", p.x + in_bounding_rect.x, p.y + in_bounding_rect.y, p.z);
        }
        printf("\n");
    }
}

void show_disparity_image(const std::string&, const cv::Mat&, double) {}

void show_rgb_image(const std::string&, const cv::Mat&) {}

bool camera_config_is_valid(const track_camera_params_t& in_camera_config) {
    if (!TRACK_ASSERT_LOG((5.0 < in_camera_config.baseline && in_camera_config.baseline < 30.0))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((100 < in_camera_config.remap_parameter.x_focal_length &&
                           in_camera_config.remap_parameter.x_focal_length < 700))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((100 < in_camera_config.remap_parameter.y_focal_length &&
                           in_camera_config.remap_parameter.y_focal_length < 700))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((in_camera_config.disparity_range == 16) || (in_camera_config.disparity_range == 32))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((0 <= in_camera_config.remap_parameter.disparity_shift) &&
                          (in_camera_config.remap_parameter.disparity_shift < 30))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_camera_config.disparity_fps > 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_camera_config.rgb_fps > 0)) {
        return false;
    }
    return true;
}

bool core_config_is_valid(const track_core_config_t& in_config_params) {
    if (!TRACK_ASSERT_LOG(camera_config_is_valid(in_config_params.camera))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_config_params.image_height > 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_config_params.image_width > 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((-120 < in_config_params.origin_config.shift_x && in_config_params.origin_config.shift_x < 120))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((-100 < in_config_params.origin_config.shift_y && in_config_params.origin_config.shift_y < 100))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG((0 < in_config_params.ground_height && in_config_params.ground_height < 500))) {
        return false;
    }
    return true;
}

bool disparity_image_is_valid(const cv::Mat* in_image, const track_core_config_t& in_config_params) {
    if (in_image == nullptr) {
        return false;
    }
    if (in_image->rows == in_config_params.image_height && in_image->cols == in_config_params.image_width) {
        return true;
    }
    track_log("image is invalid, expected image width:%d, height:%d, actual image width:%d, height:%d\n",
              in_config_params.image_width, in_config_params.image_height, in_image->cols, in_image->rows);
    return false;
}
