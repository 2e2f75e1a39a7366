/*
 * Runs the filter's predict and correct steps on double matrices whose sizes the constructor
 * checks. predict projects the stored state and advances P but does not store the projection. The
 * caller passes that projection, with a measurement, to correct, which is the only step that
 * replaces the stored state.
 */
#include "core/Kalman.h"

#include <stdexcept>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

namespace {

cv::Mat double_copy(const cv::Mat& in) {
    cv::Mat out;
    in.convertTo(out, CV_64F);
    // The clone keeps each member from sharing data with the caller's matrix.
    return out.clone();
}

bool has_size(const cv::Mat& m, int rows, int cols) {
    return m.dims == 2 && m.rows == rows && m.cols == cols && m.channels() == 1;
}

}  // namespace

Kalman::Kalman(int in_measure_param_count, int in_state_param_count, const cv::Mat& in_origin_P, const cv::Mat& in_A,
               const cv::Mat& in_H, const cv::Mat& in_Q, const cv::Mat& in_R, const ObjMeta& in_object)
    : m_measure_param_count(in_measure_param_count), m_state_param_count(in_state_param_count) {
    const int m = in_measure_param_count;
    const int n = in_state_param_count;
    if (m <= 0 || n <= 0 || !has_size(in_H, m, n) || !has_size(in_R, m, m) || !has_size(in_origin_P, n, n) ||
        !has_size(in_A, n, n) || !has_size(in_Q, n, n)) {
        throw std::invalid_argument("Kalman instance init failed");
    }
    P = double_copy(in_origin_P);
    A = double_copy(in_A);
    H = double_copy(in_H);
    Q = double_copy(in_Q);
    R = double_copy(in_R);
    // Always four rows, so with any other state count predict returns false until a successful
    // correct stores an n-row state.
    m_last_state = (cv::Mat_<double>(4, 1) << in_object.m_X, in_object.m_Y, 0.0, 0.0);
}

bool Kalman::predict(cv::Mat& out_predicted_current) {
    if (m_last_state.rows != m_state_param_count || m_last_state.cols != 1) {
        return false;
    }
    out_predicted_current = A * m_last_state;
    P = A * P * A.t() + Q;
    return true;
}

bool Kalman::correct(const cv::Mat& in_predicted_current, const cv::Mat& in_current_measure, cv::Mat& out_corrected) {
    cv::Mat t;
    // S = H P H' + R; the gain below is K = P H' S^-1.
    if (!opencv_invert(H * P * H.t() + R, t)) {
        track_assert_impl_log("opencv_invert(H * P * H.t() + R, t)", __FILE__, __LINE__, true);
        return false;
    }
    const cv::Mat K = P * H.t() * t;
    const bool argument_valid = in_predicted_current.type() == CV_64F && in_current_measure.type() == CV_64F &&
                                has_size(in_predicted_current, m_state_param_count, 1) &&
                                has_size(in_current_measure, m_measure_param_count, 1);
    if (!argument_valid) {
        track_assert_impl_log("argument_valid", __FILE__, __LINE__, true);
        return false;
    }
    // Worked example: if H selects x, a measured x of 10 against a predicted 8 moves the estimate
    // by K times 2.
    m_last_state = in_predicted_current + K * (in_current_measure - H * in_predicted_current);
    out_corrected = m_last_state.clone();
    // P shrinks only after both checks pass, so a failed correct leaves it as predict set it.
    P = P - K * H * P;
    return true;
}
