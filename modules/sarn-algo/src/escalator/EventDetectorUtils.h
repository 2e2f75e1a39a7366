#pragma once

// Helpers shared by the escalator event detectors' sources.

#include <climits>
#include <cstdint>

#include "core/CoreTypes.h"
#include "core/ObjMeta.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "escalator/EscalatorTypes.h"

// duration x fps as a frame count, saturated at the int range.
inline int frames_of(double in_duration, double in_fps) {
    return trunc_to_int(in_duration * in_fps);
}

// The person's newest Kalman location lies in one of the two regions.
inline bool newest_location_in_either(const ObjMeta& in_object, const obj_track_region_t& in_region1,
                                      const obj_track_region_t& in_region2) {
    const std::vector<cv::Point3d>& history = *in_object.m_kalman_location_history;
    if (history.empty()) {
        return false;
    }
    return point_is_in_region(history.back(), in_region1) || point_is_in_region(history.back(), in_region2);
}

// A count that grows by one frame, stopping at the int range.
inline void count_frame(int& in_out_count) {
    if (in_out_count < INT_MAX) {
        ++in_out_count;
    }
}

// The entrance or exit region of a sensor's configuration.
inline const obj_track_region_t& watched_region(const kdu_detect_data_t& in_kdu_data, bool in_entrance) {
    const escalator_region_t& r = in_kdu_data.escalator_config.escalator_region;
    return in_entrance ? r.entrance_region : r.exit_region;
}
