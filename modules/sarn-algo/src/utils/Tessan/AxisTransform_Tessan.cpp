/*
 * Converts stereo image points (pixel x, pixel y, disparity) into world points and relates their
 * heights to a ground height curve. Construction reads the focal lengths, principal point,
 * baseline and disparity shift from axis.yml, then reads initialize_params.yml. That file supplies
 * the height curve's slope and bias per integer position, plus either a rotation and translation
 * (when transform_inited) or a plain origin and camera ground height. calc_world_point
 * triangulates a point and moves it into world axes. get_relative_height maps an absolute height
 * through slope * h + bias at the point's position, and get_absolute_height inverts that.
 * get_world_max_height scans a line of image points for the one with the highest relative height.
 */
#include "utils/Tessan/AxisTransform_Tessan.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "core/GroundHeightCurve.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "utils/Tessan/config_read.h"

namespace {

// Two-decimal rounding through py_bankers_round, applied to every coordinate and height this class
// returns.
double round2(double value) {
    return py_bankers_round(value, 2);
}

// The key's 3-element vector of reals as a 3 x 1 CV_64F matrix. False, with `out`
// untouched, when the key is missing or unreadable, or holds anything else (one
// log line).
bool read_vector3(const cv::FileStorage& file, const char* key, const std::string& path, cv::Mat& out) {
    cv::Mat in;
    if (!tessan_get_config_mat_value(file, key, in)) {
        return false;
    }
    if (in.total() != 3 || in.channels() != 1 || (in.depth() != CV_32F && in.depth() != CV_64F)) {
        track_log("AxisTransform_Tessan %s is not a 3-element real vector, file path:%s\n", key, path.c_str());
        return false;
    }
    // reshape(1, 3) gives a one-channel 3 x 1 matrix whether the file held a row or a column.
    // convertTo makes it CV_64F so camera_to_world can read it with at<double>.
    in.reshape(1, 3).convertTo(out, CV_64F);
    return true;
}

}  // namespace

bool track_div(double a, double b, double& result) {
    // Divisors within 1e-5 of zero are refused and result is left untouched. Example: a = 85 and b
    // = 0.5 give 170.
    if (std::fabs(b) < 0.00001) {
        return false;
    }
    result = a / b;
    return true;
}

AxisTransform_Tessan::AxisTransform_Tessan(const std::string& input_path, int height_threshold)
    : m_height_threshold(height_threshold) {
    read_axis(input_path + "/axis.yml");
    read_initialize_params(input_path + "/initialize_params.yml");
}

void AxisTransform_Tessan::read_axis(const std::string& path) {
    cv::FileStorage axis_file;
    tessan_open_config_file(path, cv::FileStorage::READ, axis_file);
    tessan_get_config_double_value(axis_file, "baseline", m_baseline);
    tessan_get_config_int_value(axis_file, "disparity_shift", m_disparity_shift);
    cv::Mat pl;
    // cv::Point is (column, row), so these read P[0][0] and P[1][1] as the focal lengths and
    // P[0][2] and P[1][2] as the principal point.
    if (tessan_get_config_mat_value(axis_file, "Pl_320", pl)) {
        // An element the matrix does not hold stays 0.
        opencv_get_mat_point_double_value(pl, cv::Point(0, 0), m_f320x);
        opencv_get_mat_point_double_value(pl, cv::Point(1, 1), m_f320y);
        opencv_get_mat_point_double_value(pl, cv::Point(2, 0), m_c320x);
        opencv_get_mat_point_double_value(pl, cv::Point(2, 1), m_c320y);
    }
    axis_file.release();
}

void AxisTransform_Tessan::read_initialize_params(const std::string& path) {
    cv::FileStorage params_file;
    tessan_open_config_file(path, cv::FileStorage::READ, params_file);
    tessan_get_config_bool_value(params_file, "transform_inited", m_transform_inited);
    tessan_get_config_mat_value(params_file, "height_curve_location_map", m_escalator_map_x);
    tessan_get_config_mat_value(params_file, "height_curve_slope_map", m_escalator_map_k);
    tessan_get_config_mat_value(params_file, "height_curve_bias_map", m_escalator_map_b);

    // The rows present in all three maps; a row whose element cannot be read is left out.
    const int rows = std::min({m_escalator_map_x.rows, m_escalator_map_k.rows, m_escalator_map_b.rows});
    for (int i = 0; i < rows; ++i) {
        int position = 0;
        double bias = 0;
        double slope = 0;
        if (opencv_get_gray_point_value(m_escalator_map_x, cv::Point(0, i), position) &&
            opencv_get_mat_point_double_value(m_escalator_map_b, cv::Point(0, i), bias) &&
            opencv_get_mat_point_double_value(m_escalator_map_k, cv::Point(0, i), slope)) {
            // Each row maps an integer position to its bias and slope. A position repeated in a
            // later row overwrites the earlier one.
            m_bias_map[position] = bias;
            m_slope_map[position] = slope;
        }
    }

    if (m_transform_inited) {
        cv::Mat rotation_vector;
        if (read_vector3(params_file, "rotation", path, rotation_vector)) {
            try {
                cv::Mat rotation_matrix;
                // The Rodrigues vector becomes a rotation matrix, and its inverse is stored so
                // camera_to_world turns camera axes into world axes. An OpenCV error is printed,
                // and m_rotation keeps its previous value.
                cv::Rodrigues(rotation_vector, rotation_matrix);
                cv::Mat inverse;
                cv::invert(rotation_matrix, inverse, cv::DECOMP_LU);
                m_rotation = inverse;
            } catch (const cv::Exception& e) {
                print_exception(e);
            }
        }
        // The translation is read only together with the rotation. The origin keys are read only
        // in the other branch.
        read_vector3(params_file, "translation", path, m_translation);
    } else {
        tessan_get_config_int_value(params_file, "origin_x", m_origin_x);
        tessan_get_config_int_value(params_file, "origin_y", m_origin_y);
        tessan_get_config_int_value(params_file, "camera_ground_height", m_camera_ground_height);
    }
    params_file.release();
}

cv::Point3d AxisTransform_Tessan::calc_world_point(cv::Point3d image_location) const {
    // Stereo triangulation: Z = f * baseline / disparity, then X and Y by the pinhole model.
    // Example: f 300, baseline 60 and disparity 20 give Z = 900, and a pixel 30 right of the
    // centre gives X = 90. A zero disparity gives Z = 0 and so X = Y = 0.
    const double disparity = m_disparity_shift + image_location.z;
    const double Z = disparity == 0 ? 0.0 : m_f320x * m_baseline / disparity;
    const double X = (image_location.x - m_c320x) * Z / m_f320x;
    const double Y = (image_location.y - m_c320y) * Z / m_f320y;
    cv::Point3d world;
    if (m_transform_inited) {
        const cv::Point3d w = camera_to_world(cv::Point3d(X, Y, Z));
        // World z is the negated third component of the rotated point.
        world = cv::Point3d(w.x, w.y, -w.z);
    } else {
        // Without a rotation, world x and y are measured from the configured origin with the
        // camera axes reversed, and z is the camera's ground height minus the depth.
        world = cv::Point3d(-m_origin_x - X, -m_origin_y - Y, m_camera_ground_height - Z);
    }
    return cv::Point3d(round2(world.x), round2(world.y), round2(world.z));
}

cv::Point3d AxisTransform_Tessan::camera_to_world(cv::Point3d camera_location) const {
    // w = R^-1 (c - t): the translation is removed first, then the stored inverse rotation is
    // applied.
    const double c[3] = {camera_location.x - m_translation.at<double>(0), camera_location.y - m_translation.at<double>(1),
                         camera_location.z - m_translation.at<double>(2)};
    double w[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            w[r] += m_rotation.at<double>(r, k) * c[k];
        }
    }
    return cv::Point3d(w[0], w[1], w[2]);
}

double AxisTransform_Tessan::curve_value(const std::map<int, double>& map, const cv::Point2d& position,
                                         const char* name) const {
    int key = 0;
    // height_curve_key turns x into the maps' integer key. Only x picks the entry; y appears only
    // in the log line.
    if (height_curve_key(position.x, key)) {
        const auto it = map.find(key);
        if (it != map.end()) {
            return it->second;
        }
    }
    // With no key or no entry, this logs and gives 0. A relative height then reduces to 0 * h + 0
    // = 0, and an absolute height hits the zero-slope refusal.
    track_log("%s can't find position:(%.1f,%.1f)\n", name, position.x, position.y);
    return 0;
}

double AxisTransform_Tessan::slope_of_position(cv::Point2d in_position) const {
    return curve_value(m_slope_map, in_position, "slope_of_position");
}

double AxisTransform_Tessan::bias_of_position(cv::Point2d in_position) const {
    return curve_value(m_bias_map, in_position, "bias_of_position");
}

double AxisTransform_Tessan::get_relative_height(double absolute_height, cv::Point2d location) const {
    // Example: slope 0.5, bias 10 and absolute height 170 give 95.
    return round2(slope_of_position(location) * absolute_height + bias_of_position(location));
}

cv::Point3d AxisTransform_Tessan::get_relative_height(cv::Point3d world_location) const {
    const double height = get_relative_height(world_location.z, cv::Point2d(world_location.x, world_location.y));
    return cv::Point3d(round2(world_location.x), round2(world_location.y), height);
}

double AxisTransform_Tessan::get_absolute_height(double relative_height, cv::Point2d location) const {
    double result = 0;
    // Inverts the line as (relative - bias) / slope, so 95 with slope 0.5 and bias 10 gives back
    // 170. A slope within 1e-5 of zero is logged through track_assert_impl_log and gives 0.
    if (!track_div(relative_height - bias_of_position(location), slope_of_position(location), result)) {
        track_assert_impl_log("track_div(relative_height - bias_of_position(location), slope_of_position(location), result)",
                              __FILE__, __LINE__, true);
        return 0;
    }
    return round2(result);
}

cv::Point3d AxisTransform_Tessan::get_absolute_height(cv::Point3d world_location) const {
    const double height = get_absolute_height(world_location.z, cv::Point2d(world_location.x, world_location.y));
    return cv::Point3d(round2(world_location.x), round2(world_location.y), height);
}

void AxisTransform_Tessan::get_world_max_height(const std::vector<cv::Point3d>& search_line,
                                                cv::Point3d& world_absolute_location,
                                                cv::Point3d& world_relative_location,
                                                cv::Point3d& image_location) const {
    bool found = false;
    for (const cv::Point3d& point : search_line) {
        const cv::Point3d absolute = calc_world_point(point);
        const cv::Point3d relative = get_relative_height(absolute);
        // Keeps the point with the highest relative height, and on ties the earliest one stays. An
        // empty search line leaves all three outputs unchanged.
        if (!found || relative.z > world_relative_location.z) {
            world_absolute_location = absolute;
            world_relative_location = relative;
            image_location = point;
            found = true;
        }
    }
}

cv::Point3d AxisTransform_Tessan::calc_camera_point(cv::Point3d /*world_location*/) const {
    // Returns the origin for any world location.
    return cv::Point3d(0, 0, 0);
}
