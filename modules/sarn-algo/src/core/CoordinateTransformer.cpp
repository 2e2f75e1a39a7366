/*
 * Converts points between disparity-image pixels, camera coordinates and a world frame, and
 * rescales points, contours and rectangles between the 320 and 640 image grids. The constructor
 * sets up all world-frame state: it turns the stored rotation into a 3x3 matrix and keeps its
 * inverse, and if that setup fails or is skipped, every world conversion returns false or the
 * origin. Image-to-world goes in three steps: unshift the disparity, back-project to camera
 * coordinates, then translate and rotate into the world. World-to-image runs the same steps in
 * reverse. The 320 and 640 camera frames are identical, so only the image grids are scaled.
 */
#include "core/CoordinateTransformer.h"

#include <array>
#include <climits>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "core/saturate.h"

namespace {

// Clamps a 64-bit sum or product into the int range, so the disparity shift and the doubled
// rectangle values cannot wrap around.
int saturate_int(long long v) {
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Nearest integer, halves to even, saturating at the int range.
int round_half_even_to_int(double v) {
    // std::nearbyint uses the current rounding mode, which by default rounds ties to even, so 2.5
    // becomes 2 and 3.5 becomes 4.
    return trunc_to_int(std::nearbyint(v));
}

// The four corners of a rectangle, clockwise from its origin, without int overflow.
std::array<cv::Point2d, 4> corners_of(const cv::Rect& r) {
    // Adding in double keeps x + width exact even when the int sum would overflow.
    const double right = static_cast<double>(r.x) + r.width;
    const double bottom = static_cast<double>(r.y) + r.height;
    return {cv::Point2d(r.x, r.y), cv::Point2d(right, r.y), cv::Point2d(right, bottom), cv::Point2d(r.x, bottom)};
}

cv::Point3d round_point(const cv::Point3d& p) {
    // Each axis goes to two decimals through py_bankers_round, so the world results of this file
    // are 2-decimal values.
    return cv::Point3d(py_bankers_round(p.x, 2), py_bankers_round(p.y, 2), py_bankers_round(p.z, 2));
}

}  // namespace

int get_original_disparity(int in_shifted_disparity, const kdu_remap_parameter_t& in_remap_parameter) {
    // Example: a shifted disparity of 5 with disparity_shift 10 gives an original disparity of 15;
    // get_shifted_disparity maps 15 back to 5.
    return saturate_int(static_cast<long long>(in_shifted_disparity) + in_remap_parameter.disparity_shift);
}

int get_shifted_disparity(int in_original_disparity, const kdu_remap_parameter_t& in_remap_parameter) {
    return saturate_int(static_cast<long long>(in_original_disparity) - in_remap_parameter.disparity_shift);
}

CoordinateTransformer::CoordinateTransformer(const track_core_config_t& in_core_config,
                                             const kdu_intrinsic_config_t* in_intrinsic_config,
                                             const kdu_transformer_config_t* in_transformer_config)
    : m_core_config(in_core_config) {
    // The intrinsic matrix is cloned, so later changes to the caller's config do not reach this
    // object; with no intrinsics, principal_point falls back to (0, 0).
    if (in_intrinsic_config != nullptr) {
        m_intrinsic_config.disparity_left_intrinsic = in_intrinsic_config->disparity_left_intrinsic.clone();
    }
    // Without an initialised transform, m_transformer_config keeps its default and has_world_frame
    // stays false.
    if (in_transformer_config == nullptr || !in_transformer_config->inited) {
        return;
    }
    try {
        cv::Mat rotation = in_transformer_config->rotation_mat.clone();
        cv::Mat translation;
        in_transformer_config->translation_mat.convertTo(translation, CV_64F);
        // The translation is later read as three doubles by index, so any other shape is rejected
        // before any state is stored.
        if (!TRACK_ASSERT_LOG(translation.total() == 3 && translation.channels() == 1)) {
            return;
        }
        cv::Mat rotation_matrix;
        // Rodrigues turns the stored rotation into a 3x3 matrix, and the inverse of that matrix is
        // what camera640_coordinate_to_world_coordinate multiplies by.
        cv::Rodrigues(rotation, rotation_matrix);
        rotation_matrix.convertTo(rotation_matrix, CV_64F);
        cv::Mat inverse;
        if (!TRACK_ASSERT_LOG(opencv_invert(rotation_matrix, inverse))) {
            return;
        }
        // Members are assigned only after every check has passed, so a failed setup never leaves a
        // half-built world frame.
        m_transformer_config.rotation_mat = rotation;
        m_transformer_config.translation_mat = in_transformer_config->translation_mat.clone();
        m_transformer_config.inited = true;
        m_transpose_rotation_mat = inverse;
    } catch (const cv::Exception& e) {
        // A malformed transform leaves the transformer without a world frame.
        print_exception(e);
        // Both members are reset, so has_world_frame reports false after the exception.
        m_transformer_config = kdu_transformer_config_t();
        m_transpose_rotation_mat.release();
    }
}

CoordinateTransformer::~CoordinateTransformer() = default;

cv::Point2d CoordinateTransformer::principal_point() const {
    double c_u = 0;
    double c_v = 0;
    const cv::Mat& k = m_intrinsic_config.disparity_left_intrinsic;
    // cv::Point(2, 0) is column 2, row 0, so these reads take the principal point (c_u, c_v) from
    // the third column of the intrinsic matrix; if either read fails, the result is (0, 0).
    if (!opencv_get_mat_point_double_value(k, cv::Point(2, 0), c_u) ||
        !opencv_get_mat_point_double_value(k, cv::Point(2, 1), c_v)) {
        return cv::Point2d(0, 0);
    }
    return cv::Point2d(c_u, c_v);
}

bool CoordinateTransformer::has_world_frame() const {
    // Needs the inverse matrix too, because the catch path clears it together with the config.
    return m_transformer_config.inited && !m_transpose_rotation_mat.empty();
}

cv::Point3d CoordinateTransformer::image_disparity_to_camera320_coordinate(const cv::Point3d& in_disparity_point) const {
    const kdu_remap_parameter_t& rp = m_core_config.camera.remap_parameter;
    // A disparity that unshifts to zero has no finite depth, so it maps to the origin without
    // logging.
    const int image_depth = get_original_disparity(trunc_to_int(in_disparity_point.z), rp);
    if (!TRACK_ASSERT_SILENT(image_depth != 0)) {
        return cv::Point3d(0, 0, 0);
    }
    const cv::Point2d c = principal_point();
    // The product is formed in single precision before the division. Example: y_focal_length 200
    // and baseline 0.1 give 20, so a disparity of 40 yields z = 0.5, and a pixel 10 columns right
    // of c_u with x_focal_length 200 yields x = 0.025.
    const float focal_baseline = static_cast<float>(rp.y_focal_length) * m_core_config.camera.baseline;
    const double z = static_cast<double>(focal_baseline) / image_depth;
    const double x = (in_disparity_point.x - c.x) * z / rp.x_focal_length;
    const double y = (in_disparity_point.y - c.y) * z / rp.y_focal_length;
    return cv::Point3d(x, y, z);
}

cv::Point3d CoordinateTransformer::camera320_coordinate_to_image_disparity(const cv::Point3d& in_camera_320_point) const {
    if (!TRACK_ASSERT_LOG(in_camera_320_point.z != 0)) {
        return cv::Point3d(0, 0, 0);
    }
    const kdu_remap_parameter_t& rp = m_core_config.camera.remap_parameter;
    const cv::Point2d c = principal_point();
    const float focal_baseline = static_cast<float>(rp.x_focal_length) * m_core_config.camera.baseline;
    // Inverts the back-projection: disparity = x_focal_length * baseline / z, truncated and then
    // reshifted. The pixel comes from the pinhole projection plus the principal point.
    const int d = get_shifted_disparity(trunc_to_int(static_cast<double>(focal_baseline) / in_camera_320_point.z), rp);
    const double u = rp.x_focal_length * in_camera_320_point.x / in_camera_320_point.z + c.x;
    const double v = rp.y_focal_length * in_camera_320_point.y / in_camera_320_point.z + c.y;
    return cv::Point3d(u, v, d);
}

cv::Point3d CoordinateTransformer::camera320_coordinate_to_camera640_coordinate(
    const cv::Point3d& in_camera_320_point) const {
    return in_camera_320_point;
}

cv::Point3d CoordinateTransformer::camera640_coordinate_to_camera320_coordinate(
    const cv::Point3d& in_camera640_point) const {
    return in_camera640_point;
}

cv::Point3d CoordinateTransformer::image_disparity_to_camera640_coordinate(const cv::Point3d& in_disparity_point) const {
    const int image_depth =
        get_original_disparity(trunc_to_int(in_disparity_point.z), m_core_config.camera.remap_parameter);
    // Applies the same zero-disparity test as the 320 conversion, returning the origin before
    // delegating.
    if (!TRACK_ASSERT_SILENT(image_depth != 0)) {
        return cv::Point3d(0, 0, 0);
    }
    return camera320_coordinate_to_camera640_coordinate(image_disparity_to_camera320_coordinate(in_disparity_point));
}

cv::Point3d CoordinateTransformer::camera640_coordinate_to_image_disparity(const cv::Point3d& in_camera640_point) const {
    // A camera point at z = 0 projects to infinity, so it returns the origin instead.
    if (!TRACK_ASSERT_LOG(in_camera640_point.z != 0)) {
        return cv::Point3d(0, 0, 0);
    }
    return camera320_coordinate_to_image_disparity(camera640_coordinate_to_camera320_coordinate(in_camera640_point));
}

cv::Point3d CoordinateTransformer::camera640_coordinate_to_world_coordinate(const cv::Point3d& in_camera640_point) const {
    if (!TRACK_ASSERT_LOG(m_transformer_config.inited)) {
        return cv::Point3d(0, 0, 0);
    }
    cv::Mat t;
    // The translation is reshaped to three rows so it can be indexed as t(0..2) whatever its
    // stored layout.
    m_transformer_config.translation_mat.reshape(1, 3).convertTo(t, CV_64F);
    const cv::Matx31d shifted(in_camera640_point.x - t.at<double>(0), in_camera640_point.y - t.at<double>(1),
                              in_camera640_point.z - t.at<double>(2));
    const cv::Matx33d m(m_transpose_rotation_mat);
    const cv::Matx31d w = m * shifted;
    // World = R^-1 * (camera - t), with the z axis negated;
    // world_coordinate_to_camera640_coordinate negates z first and then applies R and t, so the
    // two are inverses.
    return cv::Point3d(w(0), w(1), -w(2));
}

cv::Point3d CoordinateTransformer::world_coordinate_to_camera640_coordinate(const cv::Point3d& in_world_point) const {
    if (!TRACK_ASSERT_LOG(m_transformer_config.inited)) {
        return cv::Point3d(0, 0, 0);
    }
    cv::Mat rotation_matrix;
    // The matrix is rebuilt from the stored rotation on every call, not cached like its inverse.
    cv::Rodrigues(m_transformer_config.rotation_mat, rotation_matrix);
    rotation_matrix.convertTo(rotation_matrix, CV_64F);
    cv::Mat t;
    m_transformer_config.translation_mat.reshape(1, 3).convertTo(t, CV_64F);
    const cv::Matx33d r(rotation_matrix);
    const cv::Matx31d c = r * cv::Matx31d(in_world_point.x, in_world_point.y, -in_world_point.z);
    return cv::Point3d(c(0) + t.at<double>(0), c(1) + t.at<double>(1), c(2) + t.at<double>(2));
}

bool CoordinateTransformer::image_point_to_world_point_complex(const cv::Point3d& in_disparity_point,
                                                               cv::Point3d& out_world_point) const {
    const int image_depth =
        get_original_disparity(trunc_to_int(in_disparity_point.z), m_core_config.camera.remap_parameter);
    // A zero disparity fails without logging, while a missing world frame is logged; both leave
    // out_world_point unchanged.
    if (!TRACK_ASSERT_SILENT(image_depth != 0)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(m_transformer_config.inited)) {
        return false;
    }
    const cv::Point3d camera = image_disparity_to_camera640_coordinate(in_disparity_point);
    out_world_point = round_point(camera640_coordinate_to_world_coordinate(camera));
    return true;
}

bool CoordinateTransformer::image_point_to_world_point(double image_x, double image_y, double image_depth,
                                                       cv::Point3d& out_world_point) const {
    return image_point_to_world_point_complex(cv::Point3d(image_x, image_y, image_depth), out_world_point);
}

bool CoordinateTransformer::world_point_to_disparity_point_complex(double world_x, double world_y, double world_z,
                                                                   cv::Point3d& out_disparity_point) const {
    if (!TRACK_ASSERT_LOG(m_transformer_config.inited)) {
        // The output is zeroed before the early return, so callers never read a stale point.
        out_disparity_point = cv::Point3d(0, 0, 0);
        return false;
    }
    const cv::Point3d camera = world_coordinate_to_camera640_coordinate(cv::Point3d(world_x, world_y, world_z));
    out_disparity_point = camera640_coordinate_to_image_disparity(camera);
    return true;
}

bool CoordinateTransformer::world_point_to_disparity_point(double world_x, double world_y, double world_z,
                                                           cv::Point3d& out_disparity_point) const {
    return world_point_to_disparity_point_complex(world_x, world_y, world_z, out_disparity_point);
}

bool CoordinateTransformer::image_point_to_world_relative_point(double image_x, double image_y, double image_depth,
                                                                cv::Point3d& out_world_absolute_location,
                                                                cv::Point3d& out_world_relative_location,
                                                                const GroundHeightCurve* ground_heightcurve) const {
    if (!TRACK_ASSERT_LOG(ground_heightcurve != nullptr)) {
        return false;
    }
    // out_world_absolute_location is already written when the relative z is computed from it
    // below.
    if (!image_point_to_world_point(image_x, image_y, image_depth, out_world_absolute_location)) {
        track_assert_impl_log("image_point_to_world_point(image_x, image_y, image_depth, out_world_absolute_location)",
                              __FILE__, __LINE__, false);
        return false;
    }
    cv::Point3d relative = out_world_absolute_location;
    // Only z becomes relative; x and y stay absolute world coordinates, and all three are rounded
    // to two decimals.
    relative.z = ground_heightcurve->get_relative_height(
        out_world_absolute_location.z, cv::Point2d(out_world_absolute_location.x, out_world_absolute_location.y));
    out_world_relative_location = round_point(relative);
    return true;
}

bool CoordinateTransformer::world_point_to_image640_point(const cv::Point3d& in_world_point,
                                                          cv::Point2d& out_image_point) const {
    if (!TRACK_ASSERT_LOG(m_transformer_config.inited)) {
        return false;
    }
    cv::Point3d disparity_point;
    // The return value is not checked here because the same inited test has just passed.
    world_point_to_disparity_point(in_world_point.x, in_world_point.y, in_world_point.z, disparity_point);
    const cv::Point2d p640 = image320_to_image640_coordinate(cv::Point2d(disparity_point.x, disparity_point.y));
    // The 640 point is truncated toward zero after doubling and rounding. Example: a disparity x
    // of 10.3 becomes 20.6 and then 20.
    out_image_point = cv::Point2d(std::trunc(p640.x), std::trunc(p640.y));
    return true;
}

cv::Point2d CoordinateTransformer::image320_to_image640_coordinate(const cv::Point2d& in_point) const {
    // Doubles each coordinate and rounds it to two decimals.
    return cv::Point2d(py_bankers_round(2 * in_point.x, 2), py_bankers_round(2 * in_point.y, 2));
}

cv::Point CoordinateTransformer::image640_to_image320_coordinate(const cv::Point& in_point) const {
    // Integer division truncates toward zero: 5 becomes 2 and -3 becomes -1, so a 320 to 640 to
    // 320 round trip returns the same point, but a 640 to 320 to 640 round trip loses odd
    // coordinates.
    return cv::Point(in_point.x / 2, in_point.y / 2);
}

std::vector<std::vector<cv::Point>> CoordinateTransformer::image320_contour_to_image640_contour(
    const std::vector<std::vector<cv::Point>>& in_contours) const {
    std::vector<std::vector<cv::Point>> out = in_contours;
    for (std::vector<cv::Point>& contour : out) {
        for (cv::Point& p : contour) {
            const cv::Point2d doubled = image320_to_image640_coordinate(cv::Point2d(p.x, p.y));
            // Integer input doubles exactly, so the rounding only matters for saturation at the
            // int range.
            p = cv::Point(round_half_even_to_int(doubled.x), round_half_even_to_int(doubled.y));
        }
    }
    return out;
}

std::vector<std::vector<cv::Point>> CoordinateTransformer::image640_contour_to_image320_contour(
    const std::vector<std::vector<cv::Point>>& in_contours) const {
    std::vector<std::vector<cv::Point>> out = in_contours;
    for (std::vector<cv::Point>& contour : out) {
        for (cv::Point& p : contour) {
            p = image640_to_image320_coordinate(p);
        }
    }
    return out;
}

std::vector<cv::Rect> CoordinateTransformer::image320_rect_to_image640_rect(const std::vector<cv::Rect>& in_rects) const {
    std::vector<cv::Rect> out;
    out.reserve(in_rects.size());
    for (const cv::Rect& r : in_rects) {
        // Swaps the axes and mirrors the old x against 240. Example: (x 10, y 20, w 30, h 40)
        // becomes (40, 2 * (240 - 10 - 30) = 400, 80, 60).
        out.emplace_back(saturate_int(2LL * r.y), saturate_int(2LL * (240LL - r.x - r.width)),
                         saturate_int(2LL * r.height), saturate_int(2LL * r.width));
    }
    return out;
}

bool CoordinateTransformer::world_region_to_image_region(const cv::Rect& world_region, const track_core_config_t&,
                                                         int default_height,
                                                         std::vector<cv::Point2d>& out_image_region) const {
    out_image_region.clear();
    // The four corners are projected in clockwise order, so the output polygon keeps that winding.
    const std::array<cv::Point2d, 4> corners = corners_of(world_region);
    std::vector<cv::Point2d> region;
    for (const cv::Point2d& corner : corners) {
        cv::Point3d disparity_point;
        if (!world_point_to_disparity_point(corner.x, corner.y, default_height, disparity_point)) {
            track_assert_impl_log("world_point_to_disparity_point(corner.x, corner.y, default_height, disparity_point)",
                                  __FILE__, __LINE__, true);
            // The first corner that fails aborts the call, and out_image_region stays empty
            // because it was cleared above and is assigned only at the end.
            return false;
        }
        region.emplace_back(py_bankers_round(disparity_point.x, 2), py_bankers_round(disparity_point.y, 2));
    }
    out_image_region = region;
    return true;
}

bool CoordinateTransformer::world_region_to_image_region_with_ground_height(
    const cv::Rect& world_region, const track_core_config_t&, int default_height,
    std::vector<cv::Point>& out_image_region, const GroundHeightCurve* ground_heightcurve) const {
    out_image_region.clear();
    if (!TRACK_ASSERT_LOG(ground_heightcurve != nullptr)) {
        return false;
    }
    const std::array<cv::Point2d, 4> corners = corners_of(world_region);
    std::vector<cv::Point> region;
    for (const cv::Point2d& corner : corners) {
        // Each corner gets its own absolute height from the curve, so on sloped ground the four
        // corners sit at different heights for the same default_height.
        const double height = ground_heightcurve->get_absolute_height(default_height, corner);
        cv::Point3d disparity_point;
        if (!world_point_to_disparity_point(corner.x, corner.y, height, disparity_point)) {
            track_assert_impl_log("world_point_to_disparity_point(corner.x, corner.y, height, disparity_point)",
                                  __FILE__, __LINE__, true);
            return false;
        }
        // Pixels are truncated toward zero here, whereas world_region_to_image_region keeps two
        // decimals.
        region.emplace_back(trunc_to_int(disparity_point.x), trunc_to_int(disparity_point.y));
    }
    out_image_region = region;
    return true;
}

bool CoordinateTransformer::image_point_list_to_world_complex(const cv::Mat& in_image_points,
                                                              cv::Mat& out_world_points) const {
    // Each row is read as (x, y, disparity); columns beyond the third are ignored.
    if (!TRACK_ASSERT_LOG(in_image_points.channels() == 1 && in_image_points.cols >= 3)) {
        return false;
    }
    cv::Mat points;
    in_image_points.convertTo(points, CV_64F);
    cv::Mat world = cv::Mat::zeros(points.rows, 3, CV_64F);
    bool all_converted = true;
    for (int i = 0; i < points.rows; ++i) {
        cv::Point3d world_point;
        const cv::Point3d image_point(points.at<double>(i, 0), points.at<double>(i, 1), points.at<double>(i, 2));
        if (!image_point_to_world_point_complex(image_point, world_point)) {
            // A failed row keeps zeros in the output, and the loop goes on, so the returned matrix
            // always has one row per input row and false only flags that some row failed.
            all_converted = false;
            continue;
        }
        world.at<double>(i, 0) = world_point.x;
        world.at<double>(i, 1) = world_point.y;
        world.at<double>(i, 2) = world_point.z;
    }
    out_world_points = world;
    return all_converted;
}

bool CoordinateTransformer::image_point_list_to_world(const cv::Mat& in_image_points, cv::Mat& out_world_points) const {
    return image_point_list_to_world_complex(in_image_points, out_world_points);
}
