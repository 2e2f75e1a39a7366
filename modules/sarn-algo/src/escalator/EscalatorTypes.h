#pragma once

// Records of the escalator event analysis.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"
#include "core/DisparityBackground.h"
#include "core/ObjMeta.h"
#include "track/algoapi/esca/types.h"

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

// ---- Event tracking parameters ------------------------------------------------

// Running direction of the escalator.
typedef enum escalator_status_t : int {
    ESCALATOR_STATUS_UPSTAIRS = 0,
    ESCALATOR_STATUS_DOWNSTAIRS = 1,
    ESCALATOR_STATUS_STOP = 2
} escalator_status_t;

// Priority of an event type; the event sequencer compares them as numbers. The
// parameters file may hold any number, kept as it is.
typedef enum event_priority_level_t : int {
    EVENT_PRIORITY_LEVEL_UNDEFINED = 0,
    EVENT_PRIORITY_LEVEL_LOW = 1,
    EVENT_PRIORITY_LEVEL_MEDIUM = 2,
    EVENT_PRIORITY_LEVEL_HIGH = 3
} event_priority_level_t;

typedef struct escalator_falldown_config_t {
    bool detect_falldown = false;
} escalator_falldown_config_t;

typedef struct escalator_babystroller_config_t {
    bool detect_babystroller = false;
    bool detect_direction = false;
} escalator_babystroller_config_t;

typedef struct escalator_luggage_config_t {
    bool detect_luggage = false;
    bool detect_direction = false;
} escalator_luggage_config_t;

typedef struct escalator_stay_config_t {
    bool detect_stay = false;
    int duration_phase_i = 0;  // seconds a person stays before an entrance or exit stay
} escalator_stay_config_t;

typedef struct escalator_stretch_head_config_t {
    bool detect_stretch_head = false;
} escalator_stretch_head_config_t;

typedef struct escalator_stack_config_t {
    bool detect_stack = false;
    int passenger_count_phase_i = 0;  // persons that make a congestion
    int passenger_count_phase_ii = 0;
    int passenger_count_phase_iii = 0;
    int duration = 0;  // seconds of the congestion window
} escalator_stack_config_t;

typedef struct escalator_retrograde_config_t {
    bool detect_retrograde = false;
} escalator_retrograde_config_t;

typedef struct escalator_child_config_t {
    bool detect_child = false;
    int height_threshold = 0;
    int stay_duration = 0;
} escalator_child_config_t;

typedef struct escalator_event_sequence_config_t {
    double last_duration = 0.0;    // seconds without an alarm that finish a running event
    double silent_duration = 0.0;  // seconds after an admission in which only a higher priority opens an event
    event_priority_level_t priority_level_entrance_stay = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_exit_stay = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_entrance_stack = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_exit_stack = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_babystroller = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_falldown = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_retrograde = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_stretch_head = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_luggage = EVENT_PRIORITY_LEVEL_UNDEFINED;
    event_priority_level_t priority_level_child = EVENT_PRIORITY_LEVEL_UNDEFINED;
} escalator_event_sequence_config_t;

typedef struct escalator_event_log_config_t {
    bool open_log = false;
    char log_dir_path[256] = {0};  // zero-terminated
    int max_image_count = 0;
} escalator_event_log_config_t;

typedef struct escalator_disparity_background_filter_config_t {
    disparity_background_config_t update_config;
    int foreground_threshold = 0;
} escalator_disparity_background_filter_config_t;

typedef struct escalator_rgb_background_filter_config_t {
} escalator_rgb_background_filter_config_t;

// The escalator's event and logging settings. Everything but the running direction
// and the two background filters comes from the event tracking parameters file.
typedef struct escalator_track_config_t {
    escalator_status_t escalator_status = ESCALATOR_STATUS_UPSTAIRS;
    escalator_falldown_config_t falldown_config;
    escalator_babystroller_config_t babystroller_config;
    escalator_luggage_config_t luggage_config;
    escalator_stay_config_t stay_config;
    escalator_stretch_head_config_t stretch_head_config;
    escalator_stack_config_t stack_config;
    escalator_retrograde_config_t retrograde_config;
    escalator_child_config_t child_config;
    escalator_event_sequence_config_t sequence_config;
    escalator_event_log_config_t event_log_config;
    escalator_log_config_t log_config;
    escalator_disparity_background_filter_config_t disparity_background_filter_config;
    escalator_rgb_background_filter_config_t rgb_background_filter_config;
} escalator_track_config_t;

// ---- Escalator configuration ------------------------------------------------------

// The file paths of one sensor's escalator configuration.
typedef struct escalator_init_params_t {
    std::string track_config_path;             // event tracking parameters
    std::string initialize_config_path;        // origin, ground height, world transform, height curve
    std::string region_config_path;            // regions and handrail lines
    std::string dn_config_path;                // detection-network thresholds
    std::string calibrate_parameter_path;      // stereo calibration
    std::string calibrate_remap_path;          // rectification remap
    std::string calibrate_remap_forward_path;  // forward remap of the colour image (read only)
    std::string disparity_background_path;     // disparity background image (read only)
} escalator_init_params_t;

// The ground height curve of GroundHeightCurve.
typedef struct escalator_heightcurve_params {
    cv::Mat location_map;
    cv::Mat bias_map;
    cv::Mat slope_map;
} escalator_heightcurve_params;

typedef struct escalator_initialize_params {
    escalator_heightcurve_params heightcurve_params;
} escalator_initialize_params;

// Confidence thresholds of the detection network's classes.
typedef struct escalator_cnn_params {
    double head_confidence_threshold = 0.0;
    double body_confidence_threshold = 0.0;
    double babystroller_confidence_threshold = 0.0;
    double luggage_confidence_threshold = 0.0;
} escalator_cnn_params;

// Everything the escalator analysis knows about one sensor: its core configuration
// (composed from the camera parameters, completed by the initialisation and
// forward-remap files), the height curve, the network thresholds, the regions and
// the event settings.
typedef struct escalator_config_t {
    track_core_config_t core_config;
    escalator_initialize_params initialize_parmas;
    escalator_cnn_params cnn_params;
    escalator_region_t escalator_region;
    escalator_track_config_t track_config;
} escalator_config_t;

// ---- Detector inputs --------------------------------------------------------------

class CoordinateTransformer;
class GroundHeightCurve;

// One extracted body of a sensor frame.
typedef struct body_extract_result_t {
    inner_cnn_object_t body;                    // the body detection, copied
    cv::Point3d centroid_image_location;        // contour centre (320-pixel image) and its disparity
    cv::Point3d centroid_world_absolute_location;
    cv::Point3d centroid_world_relative_location;  // z: height above ground, at least 1
    cv::Point3d max_image_location;             // the body pixel of largest disparity
    cv::Point3d max_world_absolute_location;
    cv::Point3d max_world_relative_location;
    int point_count = 0;                        // sampled pixels of the height distribution
    int level1_count = 0;                       // relative height below 60
    int level2_count = 0;                       // from 60 to 80
    int level3_count = 0;                       // above 80
    double level1 = 0.0;                        // the counts divided by point_count
    double level2 = 0.0;
    double level3 = 0.0;
} body_extract_result_t;

// One baby stroller extracted from a sensor frame.
typedef struct babystroller_extract_result_t {
    inner_cnn_object_t babystroller;      // the detection, copied; prob is its confidence
    cv::Point3d centroid_image_location;  // contour centre x, y; z = 1
} babystroller_extract_result_t;

// What one sensor contributes to a frame of the two-sensor dataset. The transformer
// and the height curve belong to the caller.
typedef struct kdu_detect_data_t {
    escalator_config_t escalator_config;
    cv::Mat disparity_image;
    std::vector<inner_cnn_object_t> cnn_babystroller_list;
    std::vector<inner_cnn_object_t> cnn_list;
    const CoordinateTransformer* coordinate_transformer = nullptr;
    const GroundHeightCurve* ground_height_curve = nullptr;
} kdu_detect_data_t;

// One frame for the stay, congestion, wrong-direction and baby-stroller detectors,
// built and owned by the caller. The detectors read and write the tracked objects
// in place (their event counters and flags). frame_babystroller_list holds one list
// per sensor: entry 0 sensor 1, every further entry sensor 2.
typedef struct escalator_new_detect_dataset_t {
    escalator_new_detect_dataset_t(std::vector<ObjMeta>& in_track_object_list,
                                   std::vector<std::vector<body_extract_result_t>>& in_frame_body_list,
                                   std::vector<std::vector<babystroller_extract_result_t>>& in_frame_babystroller_list)
        : track_object_list(in_track_object_list),
          frame_body_list(in_frame_body_list),
          frame_babystroller_list(in_frame_babystroller_list) {}

    kdu_detect_data_t kdu1_data;
    kdu_detect_data_t kdu2_data;
    std::vector<ObjMeta>& track_object_list;
    std::vector<std::vector<body_extract_result_t>>& frame_body_list;
    std::vector<std::vector<babystroller_extract_result_t>>& frame_babystroller_list;
    uint64_t disparity_fps = 0;  // not read: the detectors take "fps" of g_event_config
    uint64_t cnn_fps = 0;
    const std::vector<escalator_unsafe_event_t>* last_out_event_list = nullptr;
} escalator_new_detect_dataset_t;

// The older single-sensor input, used by the stretched-head detector (which reads
// only the configuration's moving region and handrail lines and the tracked objects).
typedef struct escalator_detect_dataset_t {
    escalator_detect_dataset_t(std::vector<ObjMeta>& in_track_object_list,
                               std::vector<ObjMeta>& in_track_babystroller_list)
        : track_object_list(in_track_object_list), track_babystroller_list(in_track_babystroller_list) {}

    escalator_config_t escalator_config;
    uint64_t disparity_fps = 0;
    uint64_t cnn_fps = 0;
    cv::Mat disparity_image;
    cv::Mat disparity_background;
    cv::Mat disparity_foreground;
    std::vector<inner_cnn_object_t> cnn_babystroller_list;
    std::vector<ObjMeta>& track_object_list;
    std::vector<ObjMeta>& track_babystroller_list;
    std::vector<inner_cnn_object_t> cnn_list;
    const CoordinateTransformer* coordinate_transformer = nullptr;
    const GroundHeightCurve* ground_height_curve = nullptr;
    const std::vector<escalator_unsafe_event_t>* last_out_event_list = nullptr;
} escalator_detect_dataset_t;
