#pragma once

// Records of the extraction and tracking stages handed between the tracker's parts,
// and the event vocabulary of the escalator event analysis.

#include <cstdint>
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

// ---- Escalator events ---------------------------------------------------------------

// Event types; START and END mark the range of valid values. No detector of the
// analysis raises fall-down, luggage or child events.
typedef enum escalator_event_type_t : int32_t {
    ESCALATOR_EVENT_TYPE_START = 0,
    ESCALATOR_EVENT_TYPE_UNKNOWN = 0,
    ESCALATOR_EVENT_TYPE_BABY_STROLLER = 1,
    ESCALATOR_EVENT_TYPE_FALL_DOWN = 2,
    ESCALATOR_EVENT_TYPE_ENTRANCE_STACK = 3,
    ESCALATOR_EVENT_TYPE_EXIT_STACK = 4,
    ESCALATOR_EVENT_TYPE_WRONG_DIRECTION = 5,
    ESCALATOR_EVENT_TYPE_STRETCH_HEAD = 6,
    ESCALATOR_EVENT_TYPE_ENTRANCE_STAY = 7,
    ESCALATOR_EVENT_TYPE_EXIT_STAY = 8,
    ESCALATOR_EVENT_TYPE_LUGGAGE = 9,
    ESCALATOR_EVENT_TYPE_CHILD = 10,
    ESCALATOR_EVENT_TYPE_END = 10
} escalator_event_type_t;

// Event phases; UNKNOWN (0) means not detected. Detectors set only the first phase
// of their event (and the wrong-direction phase).
typedef enum escalator_event_phase_t : int32_t {
    ESCALATOR_EVENT_PHASE_START = 0,
    ESCALATOR_EVENT_PHASE_UNKNOWN = 0,
    ESCALATOR_EVENT_PHASE_BABY_STROLLER_PHASE_I = 1,
    ESCALATOR_EVENT_PHASE_BABY_STROLLER_PHASE_II = 2,
    ESCALATOR_EVENT_PHASE_BABY_STROLLER_PHASE_III = 3,
    ESCALATOR_EVENT_PHASE_FALL_DOWN_PHASE_I = 4,
    ESCALATOR_EVENT_PHASE_FALL_DOWN_PHASE_II = 5,
    ESCALATOR_EVENT_PHASE_WRONG_DIRECTION = 6,
    ESCALATOR_EVENT_PHASE_STRETCH_HEAD_PHASE_I = 7,
    ESCALATOR_EVENT_PHASE_STRETCH_HEAD_PHASE_II = 8,
    ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_I = 9,
    ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_II = 10,
    ESCALATOR_EVENT_PHASE_EXIT_STAY_PHASE_I = 11,
    ESCALATOR_EVENT_PHASE_EXIT_STAY_PHASE_II = 12,
    ESCALATOR_EVENT_PHASE_ENTRANCE_STACK_PHASE_I = 13,
    ESCALATOR_EVENT_PHASE_ENTRANCE_STACK_PHASE_II = 14,
    ESCALATOR_EVENT_PHASE_EXIT_STACK_PHASE_I = 15,
    ESCALATOR_EVENT_PHASE_EXIT_STACK_PHASE_II = 16,
    ESCALATOR_EVENT_PHASE_EXIT_STACK_PHASE_III = 17,
    ESCALATOR_EVENT_PHASE_LUGGAGE_PHASE_I = 18,
    ESCALATOR_EVENT_PHASE_LUGGAGE_PHASE_II = 19,
    ESCALATOR_EVENT_PHASE_CHILD_PHASE_I = 20,
    ESCALATOR_EVENT_PHASE_CHILD_PHASE_II = 21,
    ESCALATOR_EVENT_PHASE_END = 21
} escalator_event_phase_t;

typedef enum escalator_event_status_t : int32_t {
    ESCALATOR_EVENT_STATUS_UNDEFINED = 0,
    ESCALATOR_EVENT_STATUS_START = 1,
    ESCALATOR_EVENT_STATUS_RUNNING = 2,
    ESCALATOR_EVENT_STATUS_FINISH = 3
} escalator_event_status_t;

// The object of an event: a head box as seen by sensor 1 and by sensor 2 (the
// event sequencer leaves both empty).
typedef struct escalator_tracking_object_t {
    std::vector<double> head_KDU1;
    std::vector<double> head_KDU2;
} escalator_tracking_object_t;

// One event as the event sequencer hands it out; id 1 is a sequencer's first event.
typedef struct escalator_unsafe_event_t {
    uint32_t id = 0;
    escalator_event_type_t type = ESCALATOR_EVENT_TYPE_UNKNOWN;
    escalator_event_phase_t phase = ESCALATOR_EVENT_PHASE_UNKNOWN;
    escalator_event_status_t status = ESCALATOR_EVENT_STATUS_UNDEFINED;
    escalator_tracking_object_t object;
} escalator_unsafe_event_t;
