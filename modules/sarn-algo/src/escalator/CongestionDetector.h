#pragma once

// Entrance and exit congestion detectors (the stack events): enough persons have
// stayed in the watched region long enough, and the region has been crowded for
// enough of the recent frames.
//
// Input: the two-sensor dataset of one frame; the regions as for the stay
// detectors, the window duration and passenger count from sensor 2's stack_config,
// "fps" and the "Congestion" section of g_event_config. The per-person counts live
// in the caller's ObjMeta records; the detector keeps the number of persons in the
// region for each frame of the window. One calling thread per detector.

#include <vector>

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

typedef enum congestion_type_t : int {
    CONGESTION_TYPE_ENTRANCE = 0,
    CONGESTION_TYPE_EXIT = 1
} congestion_type_t;

class CongestionDetector {
public:
    virtual ~CongestionDetector() = default;

    // Counts this frame's persons in the region into the window, then: at least
    // passenger count − "people_allowed_lose" persons stayed longer than the window,
    // and more than frames x "detection_duration_ratio" of the kept frames counted
    // at least the passenger count.
    bool detect_region_congestion(int in_duration, int in_passenger_count, congestion_type_t in_type,
                                  escalator_new_detect_dataset_t& in_dataset);

    // Persons credible and inside the region per frame, oldest first; at most the
    // window's frames.
    std::vector<int> m_people_in_region_list;
};

class EntranceCongestionDetector : public CongestionDetector {
public:
    ~EntranceCongestionDetector() override = default;
    // Type ENTRANCE_STACK; on detection phase ENTRANCE_STACK_PHASE_I.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);
};

class ExitCongestionDetector : public CongestionDetector {
public:
    ~ExitCongestionDetector() override = default;
    // Type EXIT_STACK; on detection phase EXIT_STACK_PHASE_I.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);
};
