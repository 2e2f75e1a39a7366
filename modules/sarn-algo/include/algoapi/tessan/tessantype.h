#pragma once

// Records that cross between the frame pipeline and the tracker: the input of one
// sensor frame, the extraction result of one sensor frame and the tracking result
// of one fused frame.

#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"

typedef struct track_image_frame_t {
    int frame_index = 0;
    cv::Mat disparity_image;  // 8-bit, one channel
    cv::Mat rgb_image;        // 8-bit, three channels
    std::vector<cnn_object_t> cnn_object_list;
} track_image_frame_t;

typedef struct frame_detect_result_t {
    std::vector<obj_extract_t> head_list;
    std::vector<obj_extract_t> buggage_list;
} frame_detect_result_t;

typedef struct track_result_t {
    std::vector<double> head_cost;
    std::vector<obj_tracking_result_t> head_tracking_line;
    std::vector<obj_tracking_result_t> head_tracking_line_specific;
    std::vector<double> buggage_cost;
    std::vector<obj_tracking_result_t> buggage_tracking_line;
    std::vector<obj_tracking_result_t> buggage_tracking_line_specific;
} track_result_t;
