#pragma once

// Look-up tables between the colour image and the rectified disparity image of one
// sensor, from axis.yml (backward: disparity pixel -> colour pixel) and
// axis_forward.yml (forward: colour pixel -> disparity pixel, -999 where a pixel
// has no rectified position), both "left_x_320" and "left_y_320", x = column.
//
// Construction never fails: a file that cannot be opened or parsed, or a key that
// is missing or unreadable, leaves that table empty. A look-up that fails (outside
// the table, empty table) yields 0 for that coordinate; neither conversion reports
// failure. Read-only after construction.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

class Rectify_Tessan {
public:
    // path: the sensor configuration directory.
    explicit Rectify_Tessan(const std::string& path);

    // The rectified positions of the box's corners (x_min, y_min, x_max, y_max in
    // colour-image pixels, each truncated): top-left, top-right, bottom-right,
    // bottom-left; table values truncated toward zero.
    std::vector<cv::Point> get_undistortRec(const std::vector<double>& box) const;

    // The colour-image positions of rectified disparity pixels, one per point, in order.
    std::vector<cv::Point> undistort_contour_to_origin(const std::vector<cv::Point>& undistort_contour) const;

    cv::Mat m_mapLx;
    cv::Mat m_mapLy;
    cv::Mat m_mapLx_forward;
    cv::Mat m_mapLy_forward;
};
