/*
 * Detects persons who stay in the entrance or the exit region. Both detectors share
 * detect_region_stay, which turns the configured phase-I duration into a number of frames. For
 * each person it counts the consecutive frames in which the person is credible and its newest
 * location lies in either sensor's watched region. It reports whether any count exceeds the
 * duration; findings and counts go into the caller's records.
 */
#include "escalator/StayDetector.h"

#include "core/config.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/EventDetectorUtils.h"

bool StayDetector::detect_region_stay(int in_duration, stay_type_t in_stay_type,
                                      escalator_new_detect_dataset_t& in_dataset) {
    const int frames = frames_of(in_duration, config_number_int(g_event_config, nullptr, "fps"));
    const double threshold = config_number_float(g_event_config, "Stay", "track_conf_threshold");
    const bool entrance = in_stay_type == STAY_TYPE_ENTRANCE;
    const obj_track_region_t& region1 = watched_region(in_dataset.kdu1_data, entrance);
    const obj_track_region_t& region2 = watched_region(in_dataset.kdu2_data, entrance);
    bool found = false;
    for (ObjMeta& person : in_dataset.track_object_list) {
        const bool credible = person.m_confidence_stable > threshold;
        const bool in = newest_location_in_either(person, region1, region2);
        // Each stay type keeps its own count, so running one detector does not reset the other's
        // count.
        int& count = entrance ? person.m_stay_entrance_occurance_times : person.m_stay_exit_occurance_times;
        if (entrance) {
            person.m_stay_is_entrance_credible = credible;
            person.m_stay_is_in_entrance_region = in;
        } else {
            person.m_stay_is_exit_credible = credible;
            person.m_stay_is_in_exit_region = in;
        }
        person.m_is_entrance_stay = false;  // for both types
        if (credible && in) {
            count_frame(count);
        } else {
            count = 0;
            // The exit flag is cleared when the exit streak breaks; the entrance flag was already
            // cleared above for every person.
            if (!entrance) {
                person.m_is_exit_stay = false;
            }
        }
        // The comparison is strict: with frames at 50, a count of 51 is the first to set the flag.
        if (count > frames) {
            (entrance ? person.m_is_entrance_stay : person.m_is_exit_stay) = true;
            found = true;
        }
    }
    return found;
}

// Both detectors take duration_phase_i from sensor 1's configuration. The phase is written only on
// detection; otherwise it keeps the caller's value.
void EntranceStayDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_ENTRANCE_STAY;
    const int duration = in_dataset.kdu1_data.escalator_config.track_config.stay_config.duration_phase_i;
    if (detect_region_stay(duration, STAY_TYPE_ENTRANCE, in_dataset)) {
        escalator_track_log(ESCALATOR_LOG_TYPE_STAY, "detected entrance stay phase i.\n");
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_ENTRANCE_STAY_PHASE_I;
    }
}

void ExitStayDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_EXIT_STAY;
    const int duration = in_dataset.kdu1_data.escalator_config.track_config.stay_config.duration_phase_i;
    if (detect_region_stay(duration, STAY_TYPE_EXIT, in_dataset)) {
        escalator_track_log(ESCALATOR_LOG_TYPE_STAY, "detected exit stay phase i.\n");
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_EXIT_STAY_PHASE_I;
    }
}
