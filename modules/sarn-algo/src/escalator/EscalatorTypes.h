#pragma once

// Records of the escalator event analysis.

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
