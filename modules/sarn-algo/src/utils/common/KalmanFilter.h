#pragma once

// Linear Kalman filter of one tracking line: a state of four doubles whose first two
// are the position (x, y), a measurement of two. The configuration node
// ("KalmanFilter" of the owner's section) gives the matrices "P", "A", "H", "Q" and
// "R" as arrays of rows, so the motion model is set entirely by the configuration.
//
// The owner checks the node once (kalman_filter_node_check) before it creates
// filters: a filter built from an unchecked node of the wrong sizes makes OpenCV
// raise its error at the first correction or prediction. A correction whose
// innovation covariance H P H^T + R cannot be inverted (an OpenCV error or a
// singular matrix) logs the assertion "opencv_invert(m_H * m_P * m_H.t() + m_R, t)",
// keeps state and covariance and returns the current position. No locks: a filter
// belongs to the thread that updates its tracking line.

#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

// Refuses a "KalmanFilter" node with a std::runtime_error naming the node and the
// matrix: each of "P", "A", "H", "Q", "R" must be an array of rows, every row an
// array of numbers as long as the first; "P", "A", "Q" 4 x 4, "H" 2 x 4, "R" 2 x 2.
void kalman_filter_node_check(const Json::Value& node);

// Rows = the array's size, columns = its first row's size; entry (i, j) is element j
// of row i as a double. The output is replaced by a new CV_64F matrix.
void json_node_to_mat(const Json::Value& node, cv::Mat& out_mat);
// An n x 1 CV_64F matrix of the list's values.
void vector_to_mat_1d(const std::vector<double>& in_vector, cv::Mat& out_mat);
// The 2 x 1 CV_64F matrix (x, y); z is dropped.
void point_3d_to_mat_1d(cv::Point3d in_point, cv::Mat& out_mat);
// Rows 0 and 1 of the first column (always two values).
std::vector<double> mat_1d_to_vector(const cv::Mat& in_mat);

class KalmanFilter {
public:
    // State (x, y, 0, 0); the matrices from the node's "P", "A", "H", "Q", "R".
    KalmanFilter(const Json::Value& config, cv::Point2d start_position);

    // Corrects with the measured position (z ignored); the corrected (x, y).
    cv::Point2d correct(const cv::Point3d& measurement);

    // x = A x, P = A P A^T + Q; the predicted (x, y).
    std::vector<double> predict();

    cv::Mat m_x;
    cv::Mat m_P;
    cv::Mat m_A;
    cv::Mat m_H;
    cv::Mat m_Q;
    cv::Mat m_R;
};
