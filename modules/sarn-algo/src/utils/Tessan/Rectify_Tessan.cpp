/*
 * Converts box corners from colour-image pixels to rectified disparity pixels, and contour points
 * back, through per-pixel look-up tables read once at construction. Each direction uses its own
 * pair of tables, with x and y looked up separately at the same point.
 */
#include "utils/Tessan/Rectify_Tessan.h"

#include "core/opencv_wrapper.h"
#include "core/saturate.h"
#include "utils/Tessan/config_read.h"

namespace {

// The read results are not checked: a failed open or key leaves the matrix as passed in, which for
// the constructor's members is empty.
void read_tables(const std::string& file_path, cv::Mat& map_x, cv::Mat& map_y) {
    cv::FileStorage file;
    tessan_open_config_file(file_path, cv::FileStorage::READ, file);
    tessan_get_config_mat_value(file, "left_x_320", map_x);
    tessan_get_config_mat_value(file, "left_y_320", map_y);
    file.release();
}

}  // namespace

Rectify_Tessan::Rectify_Tessan(const std::string& path) {
    read_tables(path + "/axis.yml", m_mapLx, m_mapLy);
    read_tables(path + "/axis_forward.yml", m_mapLx_forward, m_mapLy_forward);
}

std::vector<cv::Point> Rectify_Tessan::get_undistortRec(const std::vector<double>& box) const {
    // Starts as four (0, 0) points, so a short box or any failed look-up leaves zeros.
    std::vector<cv::Point> rectified(4, cv::Point(0, 0));
    if (box.size() < 4) {
        return rectified;
    }
    const int x_min = trunc_to_int(box[0]);
    const int y_min = trunc_to_int(box[1]);
    const int x_max = trunc_to_int(box[2]);
    const int y_max = trunc_to_int(box[3]);
    const cv::Point corners[4] = {{x_min, y_min}, {x_max, y_min}, {x_max, y_max}, {x_min, y_max}};
    for (int i = 0; i < 4; ++i) {
        double x = 0;
        double y = 0;
        if (opencv_get_mat_point_double_value(m_mapLx_forward, corners[i], x)) {
            rectified[i].x = trunc_to_int(x);
        }
        if (opencv_get_mat_point_double_value(m_mapLy_forward, corners[i], y)) {
            rectified[i].y = trunc_to_int(y);
        }
    }
    return rectified;
}

std::vector<cv::Point> Rectify_Tessan::undistort_contour_to_origin(
    const std::vector<cv::Point>& undistort_contour) const {
    std::vector<cv::Point> origin;
    origin.reserve(undistort_contour.size());
    for (const cv::Point& p : undistort_contour) {
        // Starts at (0, 0); the look-up results are not checked.
        cv::Point colour(0, 0);
        opencv_get_gray_point_value(m_mapLx, p, colour.x);
        opencv_get_gray_point_value(m_mapLy, p, colour.y);
        origin.push_back(colour);
    }
    return origin;
}
