/*
 * Validates a Kalman configuration node, converts JSON arrays, vectors and points to and from
 * OpenCV double matrices, and runs the filter's prediction and correction.
 * kalman_filter_node_check is meant to run before the constructor, since json_node_to_mat copies
 * whatever shape it finds without checking. The filter keeps its state and matrices in public
 * members that predict and correct update in place. predict advances state and covariance with A
 * and Q; correct folds in a measurement through H and R.
 */
#include "utils/common/KalmanFilter.h"

#include <stdexcept>
#include <string>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

namespace {

[[noreturn]] void refuse(const char* name, const std::string& why) {
    throw std::runtime_error(std::string("KalmanFilter \"") + name + "\" " + why);
}

void check_matrix(const Json::Value& node, const char* name, Json::ArrayIndex rows, Json::ArrayIndex cols) {
    // Checked first so that a node of the wrong kind gets this message; a missing matrix member
    // reads as null below and fails the array test.
    if (!node.isObject()) {
        throw std::runtime_error("KalmanFilter node is not an object");
    }
    const Json::Value& m = node[name];
    if (!m.isArray() || m.size() != rows) {
        refuse(name, "is not an array of " + std::to_string(rows) + " rows");
    }
    for (Json::ArrayIndex i = 0; i < rows; ++i) {
        const Json::Value& row = m[i];
        // Each row is compared with the first before it is compared with cols. An "H" of
        // [[1,0,0,0],[0,1,0]] therefore fails with the row 1 message, while [[1,0,0],[0,1,0]]
        // fails with "is not 2 x 4".
        if (!row.isArray() || row.size() != m[0].size()) {
            refuse(name, "row " + std::to_string(i) + " is not an array as long as the first");
        }
        if (row.size() != cols) {
            refuse(name, "is not " + std::to_string(rows) + " x " + std::to_string(cols));
        }
        for (const Json::Value& v : row) {
            if (!v.isNumeric()) {
                refuse(name, "row " + std::to_string(i) + " holds an entry that is not a number");
            }
        }
    }
}

}  // namespace

void kalman_filter_node_check(const Json::Value& node) {
    check_matrix(node, "P", 4, 4);
    check_matrix(node, "A", 4, 4);
    check_matrix(node, "H", 2, 4);
    check_matrix(node, "Q", 4, 4);
    check_matrix(node, "R", 2, 2);
}

void json_node_to_mat(const Json::Value& node, cv::Mat& out_mat) {
    const int rows = static_cast<int>(node.size());
    // An empty array gives a 0 x 0 matrix; columns come from row 0 only, so shape checking is left
    // to kalman_filter_node_check.
    const int cols = rows > 0 ? static_cast<int>(node[0].size()) : 0;
    out_mat = cv::Mat(rows, cols, CV_64F);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            out_mat.at<double>(i, j) = node[i][j].asDouble();
        }
    }
}

void vector_to_mat_1d(const std::vector<double>& in_vector, cv::Mat& out_mat) {
    out_mat = cv::Mat(static_cast<int>(in_vector.size()), 1, CV_64F);
    for (size_t i = 0; i < in_vector.size(); ++i) {
        out_mat.at<double>(static_cast<int>(i), 0) = in_vector[i];
    }
}

void point_3d_to_mat_1d(cv::Point3d in_point, cv::Mat& out_mat) {
    out_mat = (cv::Mat_<double>(2, 1) << in_point.x, in_point.y);
}

std::vector<double> mat_1d_to_vector(const cv::Mat& in_mat) {
    // Needs at least two rows; with the 4 x 1 state these are the x and y positions.
    return {in_mat.at<double>(0, 0), in_mat.at<double>(1, 0)};
}

KalmanFilter::KalmanFilter(const Json::Value& config, cv::Point2d start_position) {
    m_x = (cv::Mat_<double>(4, 1) << start_position.x, start_position.y, 0.0, 0.0);
    json_node_to_mat(config["P"], m_P);
    json_node_to_mat(config["A"], m_A);
    json_node_to_mat(config["H"], m_H);
    json_node_to_mat(config["Q"], m_Q);
    json_node_to_mat(config["R"], m_R);
}

cv::Point2d KalmanFilter::correct(const cv::Point3d& measurement) {
    cv::Mat t;
    // The innovation covariance S = H P H^T + R is 2 x 2 for the checked sizes; if inverting it
    // fails, the state and covariance are left untouched.
    if (!opencv_invert_nonsingular(m_H * m_P * m_H.t() + m_R, t)) {
        track_assert_impl_log("opencv_invert(m_H * m_P * m_H.t() + m_R, t)", __FILE__, __LINE__, true);
        return cv::Point2d(m_x.at<double>(0, 0), m_x.at<double>(1, 0));
    }
    // The gain K = P H^T S^-1 is 4 x 2; the covariance update below uses the same pre-correction P
    // that K was built from.
    const cv::Mat K = m_P * m_H.t() * t;
    cv::Mat z;
    point_3d_to_mat_1d(measurement, z);
    m_x = m_x + K * (z - m_H * m_x);
    m_P = m_P - K * m_H * m_P;
    return cv::Point2d(m_x.at<double>(0, 0), m_x.at<double>(1, 0));
}

std::vector<double> KalmanFilter::predict() {
    m_x = m_A * m_x;
    m_P = m_A * m_P * m_A.t() + m_Q;
    return mat_1d_to_vector(m_x);
}
