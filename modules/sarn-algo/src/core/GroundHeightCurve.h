#pragma once

// Height above the ground along the escalator: at each listed world x position
// a slope and a bias turn a world height into the height above the ground there.

#include <map>

#include <opencv2/core.hpp>

// The height-curve key of a world x position: the integer nearest to (x - 0.00001),
// halves away from zero (2.5 -> 2, 2.50002 -> 3, -2.5 -> -3); false when there is no
// such int (not a number, or beyond the int range).
bool height_curve_key(double x, int& key);

class GroundHeightCurve {
public:
    // Columns (values in column 0, one per row) of integer positions, biases and slopes.
    GroundHeightCurve(const cv::Mat& in_location_mat, const cv::Mat& in_bias_mat, const cv::Mat& in_slope_mat);
    ~GroundHeightCurve();

    // The value listed for the integer nearest to (x - 0.00001); 0 (and an error
    // log entry) when the position is not listed.
    double bias_of_position(const cv::Point2d& in_position) const;
    double slope_of_position(const cv::Point2d& in_position) const;

    // slope * absolute height + bias at the location, rounded to 2 decimals.
    double get_relative_height(double in_absolute_height, const cv::Point2d& in_location) const;
    // The absolute height whose relative height at the location is the given one,
    // rounded to 2 decimals; 0 (with a logged assertion) where the slope is 0.
    double get_absolute_height(double in_relative_height, const cv::Point2d& in_location) const;

private:
    cv::Mat m_location_mat;
    cv::Mat m_bias_mat;
    cv::Mat m_slope_mat;
    std::map<int, double> m_bias_map;
    std::map<int, double> m_slope_map;
};
