#pragma once

// Small valid "axis.yml" and "axis_forward.yml" of a sensor directory: the geometry the
// tracker reads, with rectification maps of a few hundred points instead of a whole
// image's (the sensor's own files run to megabytes and take a second to parse), for
// targets that set up sensors many times.

#include <string>

#include <opencv2/core.hpp>

namespace fuzz_axis {

// A map whose value grows with the row (or the column): value = index * scale + offset.
inline cv::Mat map_of(int rows, int cols, double scale, double offset, bool by_column) {
    cv::Mat m(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            m.at<float>(r, c) = static_cast<float>((by_column ? c : r) * scale + offset);
        }
    }
    return m;
}

inline void write_axis(const std::string& path) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "baseline" << 60.0 << "disparity_shift" << 2
       << "Pl_320" << (cv::Mat_<double>(3, 4) << 300, 0, 119.5, 0, 0, 300, 159.5, 0, 0, 0, 1, 0)
       << "left_x_320" << map_of(32, 24, 2, 1, true) << "left_y_320" << map_of(32, 24, 2, 0, false);
}

inline void write_axis_forward(const std::string& path) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "left_x_320" << map_of(48, 64, 0.5, 0.5, true) << "left_y_320" << map_of(48, 64, 0.5, 0.5, false);
}

}  // namespace fuzz_axis
