/*
 * Maps integer world x positions to a slope and a bias, and converts heights between absolute and
 * above-ground with them. The constructor fills the maps from column 0 of the three matrices.
 * Lookups round x to its key and give 0 for an unlisted position. There, a relative height comes
 * out as 0, and an absolute height as 0 with a logged assertion.
 */
#include "core/GroundHeightCurve.h"

#include <climits>
#include <cmath>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "escalator/EscalatorUtils.h"

bool height_curve_key(double x, int& key) {
    const double r = std::round(x - 0.00001);
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) {
        return false;
    }
    key = static_cast<int>(r);
    return true;
}

GroundHeightCurve::GroundHeightCurve(const cv::Mat& in_location_mat, const cv::Mat& in_bias_mat,
                                     const cv::Mat& in_slope_mat)
    : m_location_mat(in_location_mat.clone()), m_bias_mat(in_bias_mat.clone()), m_slope_mat(in_slope_mat.clone()) {
    // On a mismatch both maps stay empty, and every lookup logs and returns 0.
    if (m_location_mat.rows != m_bias_mat.rows) {
        track_log("GroundHeightCurve, m_location_mat.cols not equal to m_height_mat.cols!!!\n");
        return;
    }
    for (int i = 0; i < m_location_mat.rows; ++i) {
        int location_x = 0;
        double bias = 0;
        double slope = 0;
        // The first failed read ends construction and keeps the rows already stored, so the curve
        // can be partial.
        if (!TRACK_ASSERT_LOG(opencv_get_gray_point_value(m_location_mat, cv::Point(0, i), location_x))) {
            return;
        }
        if (!TRACK_ASSERT_LOG(opencv_get_mat_point_double_value(m_bias_mat, cv::Point(0, i), bias))) {
            return;
        }
        if (!TRACK_ASSERT_LOG(opencv_get_mat_point_double_value(m_slope_mat, cv::Point(0, i), slope))) {
            return;
        }
        // A position listed twice keeps the values of its last row.
        m_bias_map[location_x] = bias;
        m_slope_map[location_x] = slope;
    }
}

GroundHeightCurve::~GroundHeightCurve() = default;

double GroundHeightCurve::bias_of_position(const cv::Point2d& in_position) const {
    int key = 0;
    if (height_curve_key(in_position.x, key)) {
        auto it = m_bias_map.find(key);
        if (it != m_bias_map.end()) {
            return it->second;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_ERROR, "bias_of_position can't find position:(%.1f,%.1f)\n", in_position.x,
                        in_position.y);
    return 0;
}

double GroundHeightCurve::slope_of_position(const cv::Point2d& in_position) const {
    int key = 0;
    if (height_curve_key(in_position.x, key)) {
        auto it = m_slope_map.find(key);
        if (it != m_slope_map.end()) {
            return it->second;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_ERROR, "slope_of_position can't find position:(%.1f,%.1f)\n", in_position.x,
                        in_position.y);
    return 0;
}

double GroundHeightCurve::get_relative_height(double in_absolute_height, const cv::Point2d& in_location) const {
    const double slope = slope_of_position(in_location);
    const double bias = bias_of_position(in_location);
    // Example: slope 0.5, bias 10 and absolute height 100 give 60.
    return py_bankers_round(slope * in_absolute_height + bias, 2);
}

double GroundHeightCurve::get_absolute_height(double in_relative_height, const cv::Point2d& in_location) const {
    const double slope = slope_of_position(in_location);
    const double bias = bias_of_position(in_location);
    // Also reached for unlisted positions, whose slope lookup returns 0.
    if (slope == 0) {
        track_assert_impl_log("slope_of_position(in_location) != 0", __FILE__, __LINE__, true);
        return 0;
    }
    // Inverse of get_relative_height: relative 60, slope 0.5 and bias 10 give (60 - 10) / 0.5 =
    // 100.
    return py_bankers_round((in_relative_height - bias) / slope, 2);
}
