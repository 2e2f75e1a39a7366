#pragma once

// Entrance and exit stay detectors: one tracked person, credible and inside the
// watched region for longer than the configured time, raises the stay event.
//
// Input: the two-sensor dataset of one frame. Region 1 and region 2 are sensor 1's
// and sensor 2's entrance_region (entrance type) or exit_region (exit type) of
// escalator_region; the caller fills them, in the coordinates of the Kalman
// locations. The duration is sensor 1's stay_config.duration_phase_i; "fps" and
// "Stay" / "track_conf_threshold" come from g_event_config. The per-person counts and
// flags live in the caller's ObjMeta records, which the detector updates in place;
// the detector keeps nothing. One calling thread per object list.

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

typedef enum stay_type_t : int {
    STAY_TYPE_ENTRANCE = 0,
    STAY_TYPE_EXIT = 1
} stay_type_t;

class StayDetector {
public:
    virtual ~StayDetector() = default;

    // Updates every person's stay fields of the type; true when at least one
    // person's count passed duration x fps frames in this frame. Both types clear
    // every m_is_entrance_stay first.
    bool detect_region_stay(int in_duration, stay_type_t in_stay_type, escalator_new_detect_dataset_t& in_dataset);
};

class EntranceStayDetector : public StayDetector {
public:
    ~EntranceStayDetector() override = default;
    // Type ENTRANCE_STAY; on detection "detected entrance stay phase i.\n" (stay
    // category) and phase ENTRANCE_STAY_PHASE_I.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);
};

class ExitStayDetector : public StayDetector {
public:
    ~ExitStayDetector() override = default;
    // Type EXIT_STAY; on detection "detected exit stay phase i.\n" and phase
    // EXIT_STAY_PHASE_I.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);
};
