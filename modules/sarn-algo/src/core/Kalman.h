#pragma once

// A small linear Kalman filter on double matrices. The state is a column of four
// values (x, y, vx, vy) started from a record's planar position with zero velocity.

#include <opencv2/core.hpp>

#include "core/ObjMeta.h"

class Kalman {
public:
    // Deep copies of the five matrices (converted to double); throws
    // std::invalid_argument("Kalman instance init failed") when their sizes do not fit
    // the two counts. The state starts at (m_X, m_Y, 0, 0) of in_object.
    Kalman(int in_measure_param_count, int in_state_param_count, const cv::Mat& in_origin_P, const cv::Mat& in_A,
           const cv::Mat& in_H, const cv::Mat& in_Q, const cv::Mat& in_R, const ObjMeta& in_object);

    // A x state into out_predicted_current and P advanced; the stored state stays.
    // False when the stored state is not a column of the state size.
    bool predict(cv::Mat& out_predicted_current);

    // Corrects the prediction with the measurement; the result replaces the stored
    // state and is copied into out_corrected. False (state and P unchanged) when the
    // innovation cannot be inverted or the arguments have the wrong sizes.
    bool correct(const cv::Mat& in_predicted_current, const cv::Mat& in_current_measure, cv::Mat& out_corrected);

    cv::Mat P;
    cv::Mat A;
    cv::Mat H;
    cv::Mat Q;
    cv::Mat R;
    int m_measure_param_count = 0;
    int m_state_param_count = 0;
    cv::Mat m_last_state;
};
