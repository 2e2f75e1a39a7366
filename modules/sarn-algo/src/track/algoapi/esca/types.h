#pragma once

// Records of the extraction and tracking stages handed between the tracker's parts.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"

// One object as handed to the world and image trackers.
typedef struct obj_extract_data_t {
    int id = 0;
    std::string hash;
    std::vector<double> box;
    std::vector<double> box_KDU1;
    std::vector<double> box_KDU2;
    int label = 0;
    double prob = 0.0;
    std::vector<cv::Point2d> undistortbox;
    std::vector<double> bounding_box;
    double area = 0.0;
    int prefilter_status = 0;
    int obj_status = 0;
    int source = 0;  // 1 sensor 1, 2 sensor 2
    double iou = 0.0;
    double conf = 0.0;
    obj_extract_rect_t rect;
    std::vector<cv::Mat> appearance;
    double haar_feature = 0.0;
    cv::Point3d image_location;
    obj_tracking_image_location_t location_image;
    cv::Point3d world_absolute_location;
    cv::Point3d world_relative_location;
    cv::Point3d fusion_relative_location;
    cv::Point2d undistortbox_center;
    std::vector<int> point_height_count;
    std::vector<double> point_height_level;
} obj_extract_data_t;

// Fall-down event state of one object.
typedef struct falldown_specific_t {
    int id = 0;
    double conf_raw = 0.0;
    double conf_mean = 0.0;
    int enable = 0;
    int occurrence_times = 0;
    int event = 0;
    int event_last_time = 0;
    int in_babystroller_region = 0;
    int in_falldown_history = 0;
} falldown_specific_t;

// Head-count event state of one object.
typedef struct head_count_specific_t {
    int id = 0;
    double conf_raw = 0.0;
    double conf_mean = 0.0;
    int enable = 0;
    int occurrence_times = 0;
    int event = 0;
    int event_last_time = 0;
} head_count_specific_t;
