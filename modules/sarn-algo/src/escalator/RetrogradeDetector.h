#pragma once

// Wrong-direction detector: a credible person inside the moving part of the
// escalator who, for more than "retrograde_count_threshold" consecutive frames,
// moves against the running direction faster than the threshold.
//
// Input: the two-sensor dataset of one frame: the persons, the moving regions of
// both sensors and the running direction of sensor 1's track_config; the
// "Retrograde" section and "fps" of g_event_config. Per-person counts and speed
// histories live in the caller's ObjMeta records (the histories are shared with
// every copy of a record). The detector keeps nothing. One calling thread.

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

// Appends the person's speed along x (Kalman locations per second) and its smoothed
// value to the two speed histories, writes the speed relative to the escalator and
// returns whether it is the wrong way beyond the threshold. The person has at least
// two Kalman locations. A window of 0 smooths over the newest speed alone, a
// negative one over all.
bool detect_speed(ObjMeta& in_out_object, const escalator_new_detect_dataset_t& in_dataset,
                  double& out_relative_speed);

class RetrogradeDetector {
public:
    virtual ~RetrogradeDetector() = default;
    // Type WRONG_DIRECTION; on detection phase WRONG_DIRECTION. Persons with fewer
    // than two Kalman locations are left untouched.
    virtual void detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data);
};
