#pragma once

// Writers of a sensor configuration directory's YAML files for the tracker tests.

#include <fstream>
#include <string>

#include <opencv2/core.hpp>

namespace sensor_dir {

// Writes one YAML file; `fill` stores the keys.
template <typename Fill>
void write_yaml(const std::string& path, Fill&& fill) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    fill(fs);
    fs.release();
}

// "Pl_320" of a focal length and principal point.
inline cv::Mat projection(double focal, double cx, double cy) {
    return (cv::Mat_<double>(3, 4) << focal, 0, cx, 0, 0, focal, cy, 0, 0, 0, 1, 0);
}

// axis.yml with its three keys.
inline void write_axis(const std::string& dir, double baseline, int shift, const cv::Mat& pl) {
    write_yaml(dir + "/axis.yml", [&](cv::FileStorage& fs) {
        fs << "baseline" << baseline << "disparity_shift" << shift << "Pl_320" << pl;
    });
}

// initialize_params.yml of the origin form with a height curve.
inline void write_origin_params(const std::string& dir, int origin_x, int origin_y, int ground_height,
                                const cv::Mat& locations, const cv::Mat& slopes, const cv::Mat& biases) {
    write_yaml(dir + "/initialize_params.yml", [&](cv::FileStorage& fs) {
        fs << "transform_inited" << 0 << "height_curve_location_map" << locations << "height_curve_slope_map"
           << slopes << "height_curve_bias_map" << biases << "origin_x" << origin_x << "origin_y" << origin_y
           << "camera_ground_height" << ground_height;
    });
}

// A flat curve (slope 1, bias 0) over world x -3000 .. 3000.
inline void flat_curve(cv::Mat& locations, cv::Mat& slopes, cv::Mat& biases) {
    locations.create(6001, 1, CV_32S);
    for (int i = 0; i < locations.rows; ++i) {
        locations.at<int>(i, 0) = i - 3000;
    }
    slopes = cv::Mat::ones(6001, 1, CV_64F);
    biases = cv::Mat::zeros(6001, 1, CV_64F);
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sensor_dir
