#pragma once

// Records of the escalator event analysis.

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"

// Log categories of escalator_track_log; category n is switched by the (n + 2)-th
// member of escalator_log_config_t.
typedef enum escalator_log_type_t : int {
    ESCALATOR_LOG_TYPE_BASIC = 0,
    ESCALATOR_LOG_TYPE_TRACK = 1,
    ESCALATOR_LOG_TYPE_FALLDOWN = 2,
    ESCALATOR_LOG_TYPE_STRETCH_HEAD = 3,
    ESCALATOR_LOG_TYPE_BABYSTROLLER = 4,
    ESCALATOR_LOG_TYPE_LUGGAGE = 5,
    ESCALATOR_LOG_TYPE_CHILD = 6,
    ESCALATOR_LOG_TYPE_RETROGRADE = 7,
    ESCALATOR_LOG_TYPE_STAY = 8,
    ESCALATOR_LOG_TYPE_CONGESTION = 9,
    ESCALATOR_LOG_TYPE_SPEED = 10,
    ESCALATOR_LOG_TYPE_ERROR = 11,
    ESCALATOR_LOG_TYPE_OTHER = 12
} escalator_log_type_t;

typedef struct escalator_log_config_t {
    bool open_log = false;
    bool open_basic_log = false;
    bool open_tracker_log = false;
    bool open_falldown_log = false;
    bool open_stretch_head_log = false;
    bool open_babystroller_log = false;
    bool open_luggage_log = false;
    bool open_child_log = false;
    bool open_retrograde_log = false;
    bool open_stay_log = false;
    bool open_congestion_log = false;
    bool open_speed_log = false;
    bool open_error_log = false;
    bool open_other_log = false;
} escalator_log_config_t;

// The two handrail lines of the stretch-head analysis, world positions.
typedef struct stretch_head_region_t {
    cv::Point left_point1;
    cv::Point left_point2;
    cv::Point right_point1;
    cv::Point right_point2;
} stretch_head_region_t;

// The band of world x in which passengers are counted.
typedef struct passenger_flow_config_t {
    double x_start_location = 0.0;
    double x_end_location = 0.0;
} passenger_flow_config_t;

// The named world regions of one sensor (region_params.yml). The entrance, exit and
// luggage regions and the passenger-flow band have no keys in that file and stay
// as they start, zero.
typedef struct escalator_region_t {
    obj_track_region_t entrance_region;
    obj_track_region_t moving_region;
    obj_track_region_t exit_region;
    obj_track_region_t gate_region;
    obj_track_region_t falldown_region;
    obj_track_region_t no_new_head_region;
    obj_track_region_t buggage_region;
    obj_track_region_t babystroller_region;
    obj_track_region_t luggage_region;
    obj_track_region_t child_region;
    stretch_head_region_t stretch_head_config;
    passenger_flow_config_t passenger_flow_config;
} escalator_region_t;
