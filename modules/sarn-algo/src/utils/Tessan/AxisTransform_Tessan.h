#pragma once

// Camera-to-world transform of one sensor and the escalator's height curve.
//
// Takes: the sensor configuration directory (axis.yml: baseline, disparity shift and
// the projection "Pl_320" of the disparity image as delivered, x = column;
// initialize_params.yml: the calibration form and the height curve). Gives: world
// points of disparity-image points (column, row, disparity) and heights relative
// to the escalator at a world x position. Construction never fails: a file that
// cannot be opened or parsed, or a key that is missing or unreadable, leaves its
// members at zero (rotation a 3 x 3 zero matrix, translation three zeros). No
// threads, no locks; every operation runs on the caller's thread and only reads
// the object after construction.

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// result = a / b and true; false (result untouched) when |b| < 0.00001.
bool track_div(double a, double b, double& result);

class AxisTransform_Tessan {
public:
    AxisTransform_Tessan(const std::string& input_path, int height_threshold);

    // Absolute world point of an image point (column, row, disparity), each
    // coordinate rounded to 2 decimals (halves to even).
    cv::Point3d calc_world_point(cv::Point3d image_location) const;
    // World point of a camera-frame point (extrinsic form), not rounded.
    cv::Point3d camera_to_world(cv::Point3d camera_location) const;

    // slope * h + bias at the location, rounded to 2 decimals; the point form gives
    // (x, y, relative height), each rounded.
    double get_relative_height(double absolute_height, cv::Point2d location) const;
    cv::Point3d get_relative_height(cv::Point3d world_location) const;
    // The inverse; 0 with a logged assertion where the slope is nearly 0.
    double get_absolute_height(double relative_height, cv::Point2d location) const;
    cv::Point3d get_absolute_height(cv::Point3d world_location) const;

    // The curve's slope and bias at the position's x (height_curve_key); 0 with a
    // log line where the curve has no entry.
    double slope_of_position(cv::Point2d in_position) const;
    double bias_of_position(cv::Point2d in_position) const;

    // The first point of the search line with the greatest relative height; an
    // empty line leaves the outputs unchanged.
    void get_world_max_height(const std::vector<cv::Point3d>& search_line, cv::Point3d& world_absolute_location,
                              cv::Point3d& world_relative_location, cv::Point3d& image_location) const;

    // Declared as the inverse transform; always (0, 0, 0).
    cv::Point3d calc_camera_point(cv::Point3d world_location) const;

    int m_height_threshold = 0;
    double m_baseline = 0;
    int m_disparity_shift = 0;
    double m_f320x = 0;
    double m_f320y = 0;
    double m_c320x = 0;
    double m_c320y = 0;
    bool m_transform_inited = false;
    cv::Mat m_escalator_map_x;
    cv::Mat m_escalator_map_k;
    cv::Mat m_escalator_map_b;
    std::map<int, double> m_bias_map;
    std::map<int, double> m_slope_map;
    cv::Mat m_rotation = cv::Mat::zeros(3, 3, CV_64F);
    cv::Mat m_translation = cv::Mat::zeros(3, 1, CV_64F);
    int m_origin_x = 0;
    int m_origin_y = 0;
    int m_camera_ground_height = 0;

private:
    void read_axis(const std::string& path);
    void read_initialize_params(const std::string& path);
    double curve_value(const std::map<int, double>& map, const cv::Point2d& position, const char* name) const;
};
