/*
 * Detects persons moving against the escalator's running direction. Each detect call reads its
 * settings once from g_event_config. For every person with at least two Kalman locations it
 * appends a raw speed and a smoothed speed to the person's histories through speed_of, then
 * updates the person's count of consecutive wrong-way frames. detect_speed runs the same speed
 * step on its own. A count above retrograde_count_threshold sets the alarm phase.
 */
#include "escalator/RetrogradeDetector.h"

#include <cstddef>

#include "core/config.h"
#include "escalator/EventDetectorUtils.h"

namespace {

// The settings of one detect call (the document does not change while detectors run).
struct retrograde_settings_t {
    int fps;
    int detection_start_frame;
    double stable_confidence_threshold;
    int retrograde_count_threshold;
    int smooth_window_size;
    double escalator_speed;
    double escalator_retrograde_threshold;
};

retrograde_settings_t read_settings() {
    retrograde_settings_t s;
    // "fps" is read with no section; every other setting comes from "Retrograde".
    s.fps = config_number_int(g_event_config, nullptr, "fps");
    s.detection_start_frame = config_number_int(g_event_config, "Retrograde", "detection_start_frame");
    s.stable_confidence_threshold = config_number(g_event_config, "Retrograde", "stable_confidence_threshold");
    s.retrograde_count_threshold = config_number_int(g_event_config, "Retrograde", "retrograde_count_threshold");
    s.smooth_window_size = config_number_int(g_event_config, "Retrograde", "smooth_window_size");
    s.escalator_speed = config_number(g_event_config, "Retrograde", "escalator_speed");
    s.escalator_retrograde_threshold = config_number(g_event_config, "Retrograde", "escalator_retrograde_threshold");
    return s;
}

bool speed_of(ObjMeta& in_out_object, escalator_status_t in_status, const retrograde_settings_t& in_settings,
              double& out_relative_speed) {
    const std::vector<cv::Point3d>& locations = *in_out_object.m_kalman_location_history;
    const size_t n_locations = locations.size();
    // Needs at least two locations, which both callers check. Example: x 3.0 then 3.1 at fps 25
    // gives a speed of 2.5.
    const double speed = (locations[n_locations - 1].x - locations[n_locations - 2].x) * in_settings.fps;
    std::vector<double>& speeds = *in_out_object.m_retrograde_single_absolute_speed;
    speeds.push_back(speed);

    const size_t n = speeds.size();
    size_t used = n;  // a negative window: every speed
    // Example: a window of 3 with stored speeds 2, 4, 6 and 8 averages the newest three to 6. With
    // only two speeds stored, a window of 3 is larger than n, so used stays n and both speeds are
    // averaged.
    if (in_settings.smooth_window_size == 0) {
        used = 1;
    } else if (in_settings.smooth_window_size > 0 && n >= static_cast<size_t>(in_settings.smooth_window_size)) {
        used = static_cast<size_t>(in_settings.smooth_window_size);
    }
    double sum = 0.0;
    for (size_t i = n - used; i < n; ++i) {
        sum += speeds[i];
    }
    const double smooth = sum / static_cast<double>(used);
    in_out_object.m_retrograde_smooth_absolute_speed->push_back(smooth);

    const double threshold = in_settings.escalator_retrograde_threshold;
    // Upstairs example: escalator_speed 0.5, threshold 0.3 and a smoothed speed of -0.1 give a
    // relative speed of -0.6, below -0.3, so the person is going the wrong way. Downstairs is the
    // mirror case: the sum must be above +threshold.
    switch (in_status) {
    case ESCALATOR_STATUS_UPSTAIRS:
        out_relative_speed = smooth - in_settings.escalator_speed;
        return out_relative_speed < -threshold;
    case ESCALATOR_STATUS_DOWNSTAIRS:
        out_relative_speed = smooth + in_settings.escalator_speed;
        return out_relative_speed > threshold;
    default:
        // Any other status writes a relative speed but never reports the wrong way.
        out_relative_speed = smooth + in_settings.escalator_speed;
        return false;
    }
}

}  // namespace

bool detect_speed(ObjMeta& in_out_object, const escalator_new_detect_dataset_t& in_dataset,
                  double& out_relative_speed) {
    if (in_out_object.m_kalman_location_history->size() < 2) {
        return false;
    }
    return speed_of(in_out_object, in_dataset.kdu1_data.escalator_config.track_config.escalator_status,
                    read_settings(), out_relative_speed);
}

// The alarm type is written on every call. The phase is written only on detection; otherwise it
// keeps the value the caller gave it.
void RetrogradeDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_WRONG_DIRECTION;
    const retrograde_settings_t settings = read_settings();
    const escalator_status_t status = in_dataset.kdu1_data.escalator_config.track_config.escalator_status;
    const obj_track_region_t& region1 = in_dataset.kdu1_data.escalator_config.escalator_region.moving_region;
    const obj_track_region_t& region2 = in_dataset.kdu2_data.escalator_config.escalator_region.moving_region;
    bool found = false;
    for (ObjMeta& person : in_dataset.track_object_list) {
        const size_t n = person.m_kalman_location_history->size();
        // A skipped person keeps its count and its speed histories unchanged.
        if (n < 2) {
            continue;
        }
        // A negative start frame is never passed.
        const bool started =
            settings.detection_start_frame >= 0 && n > static_cast<size_t>(settings.detection_start_frame);
        const std::vector<double>& confidences = *person.m_confidence_stable_history;
        const bool credible =
            !confidences.empty() && confidences.back() > settings.stable_confidence_threshold;
        const bool in = newest_location_in_either(person, region1, region2);
        double relative_speed = 0.0;
        // speed_of is called for every remaining person, whatever the other conditions are, so
        // each call adds one entry to each speed history.
        const bool wrong = speed_of(person, status, settings, relative_speed);
        if (in && started && credible && wrong) {
            count_frame(person.m_retrograde_occurrence_times);
        } else {
            person.m_retrograde_occurrence_times = 0;
        }
        // The check comes after the update, so the frame that lifts the count above the threshold
        // raises the alarm.
        if (person.m_retrograde_occurrence_times > settings.retrograde_count_threshold) {
            found = true;
        }
    }
    if (found) {
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_WRONG_DIRECTION;
    }
}
