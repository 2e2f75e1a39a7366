/*
 * Provides the tracking core's shared helpers: geometry tests on points, contours and boxes,
 * conversion of detector boxes into rectified contours, text keys and log printers, configuration
 * and image checks, and disparity analysis inside a contour. The disparity path runs
 * visit_fill_convex, which fills a contour's convex polygon over a copy of its image box and hands
 * each covered pixel to a callback. get_fill_convex_cpp and get_fill_convex_moments build on it,
 * and get_max_layer_centroid_and_search_line_of_contour uses the first to find a centroid on the
 * nearest well-populated disparity layer and a row of candidate points.
 * max_height_location_in_contour then picks the highest of those candidates in world space.
 */
#include "core/utils.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "core/CoordinateTransformer.h"
#include "core/GroundHeightCurve.h"
#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "core/saturate.h"

namespace {

// The attribute lets the compiler check each call's arguments against its printf-style format
// string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a 512-byte stack buffer first and returns an empty string if vsnprintf reports an
// encoding error.
std::string format_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    // A return value below the buffer size means the whole text fit, so no second pass is needed.
    if (static_cast<size_t>(n) < sizeof(buffer)) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    // Longer text gets an exact-size string, with one extra byte for the terminator that vsnprintf
    // writes.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be restarted before it is read
    // again.
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    // Drops the terminator byte so that size() equals the text length.
    text.resize(static_cast<size_t>(n));
    return text;
}

// Type names of the detection printers.
std::string printer_type_name(int type) {
    // Maps raw type numbers, which differ from the CNN_OBJECT_TYPE table in cnn_type_to_string; an
    // unknown number prints as its decimal value.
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

// Euclidean distance in three dimensions.
double get_point_distance(const cv::Point3d& point1, const cv::Point3d& point2) {
    const cv::Point3d d = point1 - point2;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Treats each appearance as a column of at least 8 histogram values in column 0 and returns the
// square root of the summed squared differences over all entries. An empty first list, or an empty
// second list, gives 0 because the loop never runs.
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
                // On a read failure the function logs and returns the partial sum gathered so far,
                // before the square root is taken.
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

// Divides the overlap of the two bounding boxes by the head box's area, not by their union, so a
// head fully inside a body scores 1. For example, head (0,0,10,10) and body (5,0,20,20) overlap
// 5×10 = 50, giving 50/100 = 0.5.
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
    // A zero-size head box returns 0 rather than dividing by zero.
    if (head_area <= 0) {
        return 0;
    }
    // Uses 64-bit arithmetic so that coordinates near the int limits cannot overflow; boxes that
    // do not overlap clamp to a width of 0.
    const long long overlap_width =
        std::max(0LL, std::min<long long>(head_bounding_box.br().x, body_bounding_box.br().x) -
                          std::max<long long>(head_bounding_box.x, body_bounding_box.x));
    const long long overlap_height =
        std::max(0LL, std::min<long long>(head_bounding_box.br().y, body_bounding_box.br().y) -
                          std::max<long long>(head_bounding_box.y, body_bounding_box.y));
    return static_cast<double>(overlap_width) * static_cast<double>(overlap_height) / head_area;
}

// Returns the largest head-over-body overlap ratio, or 0 for an empty list or when no body
// overlaps.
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

// Uses polygon moments, so an empty or zero-area contour gives m00 == 0 and returns false with
// out_centroid untouched; the coordinates are truncated to int.
bool centroid_of_contour(const std::vector<cv::Point>& in_contour, cv::Point& out_centroid) {
    cv::Moments m = cv::moments(in_contour);
    if (m.m00 == 0) {
        return false;
    }
    out_centroid = cv::Point(trunc_to_int(m.m10 / m.m00), trunc_to_int(m.m01 / m.m00));
    return true;
}

// Tests only the first point of the higher contour, and a point on the lower contour's edge counts
// as inside. An empty higher contour returns false.
bool contour_is_within_contour(const std::vector<cv::Point>& in_higher_contour,
                               const std::vector<cv::Point>& in_lower_contour) {
    if (in_higher_contour.empty()) {
        return false;
    }
    const cv::Point2f first(static_cast<float>(in_higher_contour[0].x), static_cast<float>(in_higher_contour[0].y));
    return cv::pointPolygonTest(in_lower_contour, first, false) >= 0;
}

// pointPolygonTest takes integer or float points, so the double contour is narrowed to float
// first. A point on the edge counts as inside.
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

// Half of the region's height bounds x and half of its width bounds y, the same pairing used by
// obj_track_region_to_cv_rect. The bounds are inclusive.
bool point_is_in_region(const cv::Point2d& in_point, const obj_track_region_t& in_region) {
    const double half_x = in_region.height / 2;
    const double half_y = in_region.width / 2;
    const double cx = in_region.center_x;
    const double cy = in_region.center_y;
    return cx - half_x <= in_point.x && in_point.x <= cx + half_x && cy - half_y <= in_point.y &&
           in_point.y <= cy + half_y;
}

// Also requires z of at least -60 on top of the 2D region test.
bool point_is_in_region(const cv::Point3d& in_point, const obj_track_region_t& in_region) {
    return point_is_in_region(cv::Point2d(in_point.x, in_point.y), in_region) && in_point.z >= -60;
}

// For example, center_x 100 and height 11 give half_x 5, so the rectangle starts at x 95 with
// width 10; an odd size loses one pixel.
cv::Rect obj_track_region_to_cv_rect(const obj_track_region_t& in_region) {
    const int half_x = std::abs(in_region.height / 2);
    const int half_y = std::abs(in_region.width / 2);
    return cv::Rect(in_region.center_x - half_x, in_region.center_y - half_y, 2 * half_x, 2 * half_y);
}

// Inverse of obj_track_region_to_cv_rect, with the same width/height swap; an even-sized rectangle
// survives the round trip exactly.
obj_track_region_t cv_rect_to_obj_track_region(const cv::Rect& in_rect) {
    obj_track_region_t region;
    region.center_x = in_rect.x + in_rect.width / 2;
    region.center_y = in_rect.y + in_rect.height / 2;
    region.width = in_rect.height;
    region.height = in_rect.width;
    return region;
}

// Halves each coordinate with py_floor_div and keeps the point order.
std::vector<cv::Point> convert_contour_from_640_to_320(const std::vector<cv::Point>& in_contour) {
    std::vector<cv::Point> out;
    out.reserve(in_contour.size());
    for (const cv::Point& p : in_contour) {
        out.emplace_back(py_floor_div(p.x, 2), py_floor_div(p.y, 2));
    }
    return out;
}

// Appends the box corners in the order top-left, top-right, bottom-right, bottom-left without
// clearing out_contour; get_max_layer_centroid_and_search_line_of_contour relies on this order.
void cnn_object_to_contour(const cnn_object_t& in_cnn_object, std::vector<cv::Point>& out_contour) {
    out_contour.emplace_back(in_cnn_object.left, in_cnn_object.top);
    out_contour.emplace_back(in_cnn_object.right, in_cnn_object.top);
    out_contour.emplace_back(in_cnn_object.right, in_cnn_object.bottom);
    out_contour.emplace_back(in_cnn_object.left, in_cnn_object.bottom);
}

// Appends one inner object for each box whose four corners undistort, with the contour kept in the
// same corner order. A box that fails is logged and skipped, so the output can be shorter than the
// input. It always returns true.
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
            // The rectified corners are truncated to int pixel positions.
            inner.contour.emplace_back(trunc_to_int(p.x), trunc_to_int(p.y));
        }
        // Area, bounding box and haar feature start empty here for later stages to fill in.
        inner.is_reserved = false;
        inner.prefilter_status = CNN_FILTER_REASON_NONE;
        inner.area = 0;
        inner.bounding_box = cv::Rect();
        inner.haar_feature = cnn_haar_feature_t();
        out_inner_cnn_object_list.push_back(inner);
    }
    return true;
}

// A box with zero or negative width or height gives 0; the 64-bit subtraction keeps extreme
// coordinates from overflowing.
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

// Any value outside the four known sources yields the text "false".
std::string source_to_string(object_sourct_t in_source) {
    switch (static_cast<int>(in_source)) {
    case OBJECT_SOURCE_NONE: return "NONE";
    case OBJECT_SOURCE_KDU1: return "KDU1";
    case OBJECT_SOURCE_KDU2: return "KDU2";
    case OBJECT_SOURCE_BOTH: return "BOTH";
    default: return "false";
    }
}

// Recognizes only the listed type codes; any other code yields "undefined" followed by the number.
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

// Builds a text key from the box rounded to one decimal, its type name and its confidence to four
// decimals, so boxes that match at that precision share a key.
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

// Averages the last in_window_size values, or all of them if there are fewer. For example,
// {1,2,3,4,5} with window 3 starts at index 2 and gives 12/3 = 4. An empty list or a window of
// zero or less returns 0.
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

// Returns elapsed milliseconds. Each microsecond field is truncated to whole milliseconds before
// subtracting: from 1 s + 999000 µs to 2 s + 1000 µs gives 1000 + 1 − 999 = 2 ms. When in_update
// is set, the start is reset to a second clock reading, so consecutive calls measure consecutive
// intervals.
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

// Creates one directory level with mode 0777, which the process umask reduces. It returns false if
// the directory already exists or a parent is missing.
bool make_dir(const std::string& in_path) {
    return mkdir(in_path.c_str(), 0777) == 0;
}

void print_cnn_object_list(const std::string& in_list_name, const std::vector<cnn_object_t>& in_list) {
    track_log("%s:(%d)\n", in_list_name.c_str(), static_cast<int>(in_list.size()));
    for (const cnn_object_t& box : in_list) {
        // Logs width and height, derived from right−left and bottom−top, rather than the right and
        // bottom edges.
        track_log("cnn type:%s, prob:%.4f, bounding box:(%d, %d, %d, %d)\n", printer_type_name(box.type).c_str(),
                  box.confidence, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }
}

// An object whose contour gives no bounding rectangle or area is logged by the assertion and left
// out of the listing.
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

// Entries come out in ascending disparity order. Points are stored relative to the bounding
// rectangle, so its top-left corner is added back to print image coordinates.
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

// Does nothing and ignores its arguments; the same holds for show_rgb_image below.
void show_disparity_image(const std::string&, const cv::Mat&, double) {}

void show_rgb_image(const std::string&, const cv::Mat&) {}

// Checks the fields in order and returns false at the first one out of range. The bounds are
// exclusive except for the disparity shift's lower bound of 0, and the disparity range must be
// exactly 16 or 32.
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

// Validates the camera block first, then the image size, the origin shifts and the ground height,
// all against exclusive bounds.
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

// A null image returns false without logging; a size mismatch logs both the expected and the
// actual dimensions.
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

namespace {

// Whether opencv_get_gray_point_value reads this image's elements.
bool gray_reader_accepts(const cv::Mat& image) {
    // Only single-channel images of the seven listed depths take the direct-access path in
    // visit_fill_convex; anything else goes through the checked reader.
    if (image.channels() != 1) {
        return false;
    }
    switch (image.depth()) {
    case CV_8U: case CV_8S: case CV_16U: case CV_16S: case CV_32S: case CV_32F: case CV_64F: return true;
    default: return false;
    }
}

// The element as opencv_get_gray_point_value gives it (reals truncated, saturating);
// the image is one the reader accepts and (row, col) lies inside it.
inline int gray_at(const cv::Mat& image, int row, int col) {
    // The caller must have passed gray_reader_accepts for this image and keep (row, col) in range,
    // since at<> does no checks here.
    switch (image.depth()) {
    case CV_8U: return image.at<uchar>(row, col);
    case CV_8S: return image.at<schar>(row, col);
    case CV_16U: return image.at<ushort>(row, col);
    case CV_16S: return image.at<short>(row, col);
    case CV_32S: return image.at<int>(row, col);
    case CV_32F: return trunc_to_int(image.at<float>(row, col));
    default: return trunc_to_int(image.at<double>(row, col));
    }
}

// The convex fill: every pixel of the contour's bounding box (clipped to the image) that
// reads 255 once the contour's convex polygon is filled with 255 into a copy of that
// region, handed to visit(x, y, disparity) row by row with its position relative to
// out_bounding_rect. The one definition behind get_fill_convex_cpp and
// get_fill_convex_moments.
template <typename Visit>
bool visit_fill_convex(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_contour,
                       cv::Rect& out_bounding_rect, Visit visit) {
    // out_bounding_rect is the contour's full bounding box at first, and can extend past the
    // image.
    if (!TRACK_ASSERT_LOG(opencv_contour_bounding_rect(in_contour, out_bounding_rect))) {
        return false;
    }
    cv::Mat tmp_disparity_image = in_disparity_image;
    if (!TRACK_ASSERT_LOG(opencv_submat(tmp_disparity_image, out_bounding_rect, tmp_disparity_image, true))) {
        return false;
    }
    // Work on a copy of the box clipped to the image, so that a contour past any edge
    // keeps its inside part; the outputs stay relative to out_bounding_rect.
    tmp_disparity_image = tmp_disparity_image.clone();
    // Clipping after taking the submatrix makes the shift below and every visited position
    // relative to the clipped rectangle's top-left corner.
    out_bounding_rect &= cv::Rect(0, 0, in_disparity_image.cols, in_disparity_image.rows);

    std::vector<cv::Point> shifted;
    shifted.reserve(in_contour.size());
    for (const cv::Point& p : in_contour) {
        shifted.push_back(p - out_bounding_rect.tl());
    }
    // Filling with 255 marks the polygon's pixels; the loops below visit every copy pixel that
    // reads 255.
    cv::fillConvexPoly(tmp_disparity_image, shifted, cv::Scalar(255), cv::LINE_8, 0);

    if (gray_reader_accepts(in_disparity_image)) {
        // Every read below lies inside both images: the same values the gray reader
        // gives, without its per-pixel checks.
        for (int i = 0; i < tmp_disparity_image.rows; ++i) {
            for (int j = 0; j < tmp_disparity_image.cols; ++j) {
                // Positions passed to visit are (column, row) within the box, while the disparity
                // comes from the full image at the offset position.
                if (gray_at(tmp_disparity_image, i, j) != 255) {
                    continue;
                }
                visit(j, i, gray_at(in_disparity_image, i + out_bounding_rect.y, j + out_bounding_rect.x));
            }
        }
        return true;
    }
    // Checked fallback for image types without direct access. Both values are read before the 255
    // test, and a failed read of either stops the whole walk with false.
    for (int i = 0; i < tmp_disparity_image.rows; ++i) {
        for (int j = 0; j < tmp_disparity_image.cols; ++j) {
            int point_value = 0;
            int point_disparity = 0;
            if (!opencv_get_gray_point_value(tmp_disparity_image, cv::Point(j, i), point_value)) {
                track_assert_impl_log("opencv_get_gray_point_value(tmp_disparity_image, cv::Point(j, i), point_value)",
                                      __FILE__, __LINE__, true);
                return false;
            }
            if (!opencv_get_gray_point_value(in_disparity_image,
                                             cv::Point(j + out_bounding_rect.x, i + out_bounding_rect.y),
                                             point_disparity)) {
                track_assert_impl_log("opencv_get_gray_point_value(in_disparity_image, cv::Point(j + "
                                      "out_bounding_rect.x, i + out_bounding_rect.y), point_disparity)",
                                      __FILE__, __LINE__, true);
                return false;
            }
            if (point_value != 255) {
                continue;
            }
            visit(j, i, point_disparity);
        }
    }
    return true;
}

}  // namespace

// Appends each covered pixel as (x, y, disparity) to the flat list and to its disparity bucket,
// and counts it. None of the outputs are cleared first.
bool get_fill_convex_cpp(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_contour,
                         cv::Rect& out_bounding_rect, std::vector<cv::Point3i>& out_contour_point_list,
                         int& out_max_disparity_value, std::map<int, int>& out_contour_value_count_map,
                         std::map<int, std::vector<cv::Point3i>>& out_contour_value_map) {
    // The maximum starts at 1, so it never reports less than 1 even when every covered disparity
    // is 0 or negative, or nothing is covered.
    out_max_disparity_value = 1;
    auto add_fill_point = [&](int x, int y, int disparity) {
        const cv::Point3i point(x, y, disparity);
        out_contour_point_list.push_back(point);
        out_contour_value_map[disparity].push_back(point);
        ++out_contour_value_count_map[disparity];
        out_max_disparity_value = std::max(out_max_disparity_value, disparity);
    };
    return visit_fill_convex(in_disparity_image, in_contour, out_bounding_rect, add_fill_point);
}

// Gathers disparity-weighted moments without storing points. For example, pixels (2,3) with
// disparity 4 and (4,3) with disparity 2 give m00 = 6, m10 = 16 and m01 = 18, so the weighted
// centroid is (16/6, 3).
bool get_fill_convex_moments(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_contour,
                             cv::Rect& out_bounding_rect, int& out_max_disparity_value, long long& out_m00,
                             long long& out_m10, long long& out_m01) {
    out_max_disparity_value = 1;
    out_m00 = 0;
    out_m10 = 0;
    out_m01 = 0;
    auto add_fill_point = [&](int x, int y, int disparity) {
        out_max_disparity_value = std::max(out_max_disparity_value, disparity);
        // Negative disparities are skipped for the moments; the maximum already starts at 1, so
        // they never raise it.
        if (disparity < 0) {
            return;
        }
        out_m00 += disparity;
        out_m10 += static_cast<long long>(x) * disparity;
        out_m01 += static_cast<long long>(y) * disparity;
    };
    return visit_fill_convex(in_disparity_image, in_contour, out_bounding_rect, add_fill_point);
}

// Returns flags for values 0..in_limit that occur in the image. For example, values {0,2,2,7} with
// limit 3 give {1,0,1,0}. Images that are not single-channel CV_16S or CV_8U, and negative limits,
// give an empty vector.
std::vector<char> image_values_held(const cv::Mat& in_image, int in_limit) {
    std::vector<char> held;
    if (in_image.channels() != 1 || in_limit < 0 || (in_image.depth() != CV_16S && in_image.depth() != CV_8U)) {
        return held;
    }
    held.assign(static_cast<size_t>(in_limit) + 1, 0);
    for (int row = 0; row < in_image.rows; ++row) {
        if (in_image.depth() == CV_16S) {
            const short* p = in_image.ptr<short>(row);
            for (int col = 0; col < in_image.cols; ++col) {
                if (p[col] >= 0 && p[col] <= in_limit) {
                    held[p[col]] = 1;
                }
            }
        } else {
            const uchar* p = in_image.ptr<uchar>(row);
            for (int col = 0; col < in_image.cols; ++col) {
                // An unsigned byte is never negative, so only the upper limit needs checking.
                if (p[col] <= in_limit) {
                    held[p[col]] = 1;
                }
            }
        }
    }
    return held;
}

// Expects in_contour[0..3] to be the top-left, top-right, bottom-right and bottom-left corners, as
// built by cnn_object_to_contour and rectify_cnn_object_forward. Points are appended to
// out_search_line without clearing it.
bool get_max_layer_centroid_and_search_line_of_contour(const cv::Mat& in_disparity_image,
                                                       const std::vector<cv::Point>& in_contour, cv::Point& out_centroid,
                                                       std::vector<cv::Point3d>& out_search_line,
                                                       int& out_max_disparity_value, double shrink_value) {
    // A disparity layer needs at least this many pixels to set the centroid threshold.
    static const int kAreaThreshold = 15;
    if (!TRACK_ASSERT_LOG(in_contour.size() >= 4)) {
        return false;
    }
    const cv::Point& tl = in_contour[0];
    const cv::Point& tr = in_contour[1];
    const cv::Point& br = in_contour[2];
    const cv::Point& bl = in_contour[3];
    // Narrows the quadrilateral horizontally on both sides by shrink_value times the smaller of
    // its top and bottom widths. For example, top 100..140 and bottom 100..144 with 0.25 give a
    // shrink of trunc(40×0.25) = 10, so the top edge becomes 110..130.
    const long long x_length = std::min(static_cast<long long>(tr.x) - tl.x, static_cast<long long>(br.x) - bl.x);
    const int shrink_x_length = trunc_to_int(static_cast<double>(x_length) * shrink_value);
    const std::vector<cv::Point> undistortPoints_dmax = {
        cv::Point(tl.x + shrink_x_length, tl.y), cv::Point(tr.x - shrink_x_length, tr.y),
        cv::Point(br.x - shrink_x_length, br.y), cv::Point(bl.x + shrink_x_length, bl.y)};

    cv::Rect bounding_rect;
    std::vector<cv::Point3i> contour_point_list;
    int max_disparity_value = 1;
    std::map<int, int> contour_value_count_map;
    std::map<int, std::vector<cv::Point3i>> contour_value_map;
    if (!TRACK_ASSERT_LOG(get_fill_convex_cpp(in_disparity_image, undistortPoints_dmax, bounding_rect,
                                              contour_point_list, max_disparity_value, contour_value_count_map,
                                              contour_value_map))) {
        return false;
    }
    out_max_disparity_value = max_disparity_value;

    int disparity_threshold = 0;
    // Searches from the largest disparity down for the first layer with at least 15 pixels. For
    // example, counts {20:10, 19:30} pick 19. Disparity 0 is never chosen, and finding no such
    // layer fails.
    for (int value = max_disparity_value; value > 0; --value) {
        auto it = contour_value_count_map.find(value);
        if (it != contour_value_count_map.end() && it->second >= kAreaThreshold) {
            disparity_threshold = value;
            break;
        }
    }
    if (!TRACK_ASSERT_LOG(disparity_threshold > 0)) {
        return false;
    }

    long long m00 = 0;
    long long m10 = 0;
    long long m01 = 0;
    // Every layer from the maximum down to the threshold contributes, each pixel weighted by its
    // disparity.
    for (int value = max_disparity_value; value >= disparity_threshold; --value) {
        auto it = contour_value_map.find(value);
        if (it == contour_value_map.end()) {
            continue;
        }
        for (const cv::Point3i& p : it->second) {
            m00 += p.z;
            m10 += static_cast<long long>(p.x) * p.z;
            m01 += static_cast<long long>(p.y) * p.z;
        }
    }
    if (!TRACK_ASSERT_LOG(m00 != 0)) {
        return false;
    }
    // Integer division truncates toward zero, and the centroid is still relative to the bounding
    // box at this point.
    out_centroid = cv::Point(static_cast<int>(m10 / m00), static_cast<int>(m01 / m00));

    const int smallest_value = contour_value_map.empty() ? max_disparity_value : contour_value_map.begin()->first;
    // Walks layers from the largest disparity down and stops at the first one with any pixel on
    // the centroid's row. Only that layer's positive-disparity pixels on the row become the search
    // line, which can be left empty.
    for (int value = max_disparity_value; value >= smallest_value; --value) {
        auto it = contour_value_map.find(value);
        if (it == contour_value_map.end() || it->second.empty()) {
            continue;
        }
        bool row_found = false;
        for (const cv::Point3i& p : it->second) {
            if (p.y != out_centroid.y) {
                continue;
            }
            row_found = true;
            if (p.z > 0) {
                out_search_line.emplace_back(p.x, out_centroid.y, p.z);
            }
        }
        if (row_found) {
            break;
        }
    }

    // Shifts the centroid and the new search points from box coordinates back to image
    // coordinates.
    out_centroid += bounding_rect.tl();
    for (cv::Point3d& p : out_search_line) {
        p.x += bounding_rect.x;
        p.y += bounding_rect.y;
    }
    return true;
}

// in_contour is not read. out_search_line is used as the input list of (x, y, disparity)
// candidates, and the winner is the one with the greatest height relative to the ground curve.
bool max_height_location_in_contour(const std::vector<cv::Point>& in_contour, const cv::Mat& in_disparity_image,
                                    const CoordinateTransformer* in_coordinate_transformer,
                                    const GroundHeightCurve* in_heightcuve, cv::Point3i& out_head_point,
                                    cv::Point3d& out_world_location, cv::Point3i& out_centroid_point,
                                    std::vector<cv::Point3i>& out_search_line) {
    (void)in_contour;
    if (!TRACK_ASSERT_LOG(in_coordinate_transformer != nullptr && in_heightcuve != nullptr)) {
        return false;
    }
    timeval start_time;
    gettimeofday(&start_time, nullptr);
    // The search line comes from the caller; the centroid stays at the origin.
    const cv::Point centroid(0, 0);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED,
                        "max_height_location_in_contour get_max_layer_centroid_and_search_line_of_contour %.3f ms\n",
                        calculate_duration(start_time, true));
    int centroid_disparity = 0;
    // The read's result is ignored, so the centroid disparity stays 0 if reading pixel (0,0)
    // fails; out_centroid_point is set even when no head point is found.
    opencv_get_gray_point_value(in_disparity_image, centroid, centroid_disparity);
    out_centroid_point = cv::Point3i(centroid.x, centroid.y, centroid_disparity);

    bool found_max_point = false;
    // Candidates with a relative height of -200 or below can never be chosen.
    double max_height = -200;
    cv::Point3i best_point;
    cv::Point3d best_world;
    for (size_t j = 0; j < out_search_line.size(); ++j) {
        cv::Point3d world_absolute_location;
        if (!in_coordinate_transformer->image_point_to_world_point(out_search_line[j].x, out_search_line[j].y,
                                                                   out_search_line[j].z, world_absolute_location)) {
            track_assert_impl_log("in_coordinate_transformer->image_point_to_world_point(out_search_line[j].x, "
                                  "out_search_line[j].y, out_search_line[j].z, world_absolute_location)",
                                  __FILE__, __LINE__, false);
            // A candidate that cannot be projected to world coordinates is logged and skipped, not
            // treated as fatal.
            continue;
        }
        const double height = in_heightcuve->get_relative_height(
            world_absolute_location.z, cv::Point2d(world_absolute_location.x, world_absolute_location.y));
        if (height > max_height) {
            max_height = height;
            best_point = out_search_line[j];
            best_world = world_absolute_location;
            found_max_point = true;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "max_height_location_in_contour find max height location %.3f ms\n",
                        calculate_duration(start_time, true));
    // Fails without a log when every candidate was skipped or the list was empty; out_head_point
    // and out_world_location are then left unchanged.
    if (!TRACK_ASSERT_SILENT(found_max_point)) {
        return false;
    }
    out_head_point = best_point;
    out_world_location = best_world;
    return true;
}

// Keeps a disparity pixel only where it exceeds the background by more than threshold, writing its
// disparity and leaving 0 elsewhere. For example, background 20 with threshold 3 keeps 24 but
// drops 23.
bool obj_track_extract_foreground_with_threshold(const track_core_config_t& in_config_params,
                                                 const cv::Mat& in_disparity, const cv::Mat& in_background,
                                                 int threshold, cv::Mat& out_foreground_image) {
    if (!TRACK_ASSERT_LOG(core_config_is_valid(in_config_params))) {
        return false;
    }
    // Allocated before the size and type checks, so a later failed check still leaves a zero image
    // the size of in_disparity.
    out_foreground_image = cv::Mat::zeros(in_disparity.size(), CV_16S);
    if (!TRACK_ASSERT_LOG(in_disparity.rows == in_config_params.image_height)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_disparity.cols == in_config_params.image_width)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_background.rows == in_config_params.image_height)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_background.cols == in_config_params.image_width)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(out_foreground_image.rows == in_config_params.image_height)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(out_foreground_image.cols == in_config_params.image_width)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_disparity.type() == CV_16S)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_background.type() == CV_16S)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(out_foreground_image.type() == CV_16S)) {
        return false;
    }
    // The pixel loop walks continuous data; views of larger images are copied first.
    const cv::Mat disparity = in_disparity.isContinuous() ? in_disparity : in_disparity.clone();
    const cv::Mat background = in_background.isContinuous() ? in_background : in_background.clone();
    const short* d = disparity.ptr<short>();
    const short* b = background.ptr<short>();
    short* f = out_foreground_image.ptr<short>();
    const int cols = in_config_params.image_width;
    // Walks the image as one flat array of image_width × image_height shorts, which is why the
    // data must be continuous.
    const long long total = static_cast<long long>(cols) * in_config_params.image_height;
    for (long long i = 0; i < total; ++i) {
        // i % cols is the column. Columns below the disparity range, for example 0..15 when the
        // range is 16, always stay 0.
        if (i % cols < in_config_params.camera.disparity_range) {
            continue;
        }
        // Widening to 64 bits keeps b + threshold from overflowing.
        if (static_cast<long long>(d[i]) > static_cast<long long>(b[i]) + threshold) {
            f[i] = d[i];
        }
    }
    return true;
}
