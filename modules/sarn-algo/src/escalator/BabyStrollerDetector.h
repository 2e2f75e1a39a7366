#pragma once

// Baby-stroller detector: each frame answers whether a sensor saw a stroller with
// enough confidence inside its stroller region; the event is raised when enough of
// the recent answers are yes.
//
// Input: the two-sensor dataset of one frame: frame_babystroller_list (entry 0
// sensor 1, every further entry sensor 2), each sensor's stroller region (world),
// core configuration and coordinate transformer; the "Babystroller" section of
// g_event_config. A stroller's centroid_image_location is in the image of the
// sensor's transformer, where the region is projected. The detector keeps the recent
// answers, so one object serves one escalator, on one calling thread.

#include <vector>

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

class BabyStrollerDetector {
public:
    virtual ~BabyStrollerDetector() = default;

    // This frame shows a stroller whose confidence is above "babystroller_prob" and
    // whose centre lies in its sensor's projected stroller region. A region that
    // cannot be projected (or a sensor without a transformer) logs its soft
    // assertion and makes the whole frame false.
    bool frame_detect_babystroller(escalator_new_detect_dataset_t& in_dataset);

    // Type BABY_STROLLER; appends this frame's answer (keeping "list_size"), and sets
    // phase BABY_STROLLER_PHASE_I when the list holds more than
    // "recent_frame_duration" answers and at least "recent_babystroller_num" of the
    // newest that many are yes.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);

    std::vector<bool> m_frame_detect_result_list;  // oldest first
};

// The stroller's newest fps x duration Kalman locations all lie in the region (true
// for none); false, with a silent soft assertion, when it has no more locations
// than that. in_core_config is not used.
bool babystroller_is_in_world_region(const ObjMeta& in_babystroller_object, double in_duration,
                                     const track_core_config_t& in_core_config, int in_fps,
                                     const obj_track_region_t& in_region);
