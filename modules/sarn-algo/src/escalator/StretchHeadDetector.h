#pragma once

// Stretched-head detector: an adult on the moving part of the escalator whose head,
// at the current location, is outside the walkway between the two handrail lines.
//
// Input: the older single-sensor dataset: the moving region and handrail lines of
// its configuration and the tracked persons, which it reads through copies and
// never changes. x runs along the escalator, y across it; a location whose y is
// below the left line or above the right line is outside the walkway. One calling
// thread; no state.

#include "escalator/BaseAlarmData.h"
#include "escalator/BaseDetector.h"
#include "escalator/EscalatorTypes.h"

// y of the left (min) or right (max) handrail line at x: y1 + ((y2 − y1)(x − x1)) /
// (x2 − x1), the quotient cut toward zero, saturated at the int range. A line whose
// points share x gives y1.
int get_min_y(int x, const stretch_head_region_t& in_handrail_config);
int get_max_y(int x, const stretch_head_region_t& in_handrail_config);

// The head at the person's current location (m_X, m_Y) lies strictly outside the
// walkway; is_left_handrail tells whether it is beyond the left line. A side whose
// points share x logs its soft assertion and gives false, is_left_handrail untouched.
bool is_head_stretch(const stretch_head_region_t& in_handrail_config, const ObjMeta& in_object,
                     bool& is_left_handrail);

// One of the person's Kalman locations lies in the band 40 long along x, centred at
// x, spanning the walkway there. Handrail points sharing x are refused as by
// is_head_stretch.
bool object_pass_location_x(int x, const stretch_head_region_t& in_handrail_config, const ObjMeta& in_object);

// More than 5 of the person's newest up to 199 locations (all but the oldest of the
// newest 200) lie in the moving region narrowed by 10 on each side across the
// escalator. Logs the count in the stretch-head category.
bool object_path_valid(const stretch_head_region_t& in_handrail_config, obj_track_region_t in_moving_region,
                       const ObjMeta& in_object);

class StretchHeadDetector : public BaseDetector {
public:
    ~StretchHeadDetector() override = default;
    // Type STRETCH_HEAD; phase STRETCH_HEAD_PHASE_I when a person with at least 10
    // Kalman locations is an adult (relative height above 100) with a valid path,
    // stretched out, and its 9 newest locations lie in the moving region widened by
    // 45 on each side.
    void detect(escalator_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) override;

    bool m_last_is_left_handrail = false;  // kept for the record layout; not used
};
