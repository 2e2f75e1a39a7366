/*
 * Decides entrance and exit congestion from the caller's tracked persons. detect_region_congestion
 * refreshes each person's credibility, region flags and consecutive-frame counter in the ObjMeta
 * records, counts the stayers, and pushes this frame's people count into m_people_in_region_list,
 * which holds one window of frames. The two derived detectors differ only in the event type and
 * phase they report and the region they ask for. Both take the duration and passenger count from
 * sensor 2's stack_config.
 */
#include "escalator/CongestionDetector.h"

#include <algorithm>
#include <cstdint>

#include "core/config.h"
#include "escalator/EventDetectorUtils.h"

bool CongestionDetector::detect_region_congestion(int in_duration, int in_passenger_count, congestion_type_t in_type,
                                                  escalator_new_detect_dataset_t& in_dataset) {
    // The window length in frames is derived from the duration and the global "fps" key. The same
    // value limits each person's stay and the length of the kept list.
    const int frames = frames_of(in_duration, config_number_int(g_event_config, nullptr, "fps"));
    const double threshold = config_number_float(g_event_config, "Congestion", "track_conf_threshold");
    const double ratio = config_number(g_event_config, "Congestion", "detection_duration_ratio");
    const int allowed = config_number_int(g_event_config, "Congestion", "people_allowed_lose");
    const bool entrance = in_type == CONGESTION_TYPE_ENTRANCE;
    const obj_track_region_t& region1 = watched_region(in_dataset.kdu1_data, entrance);
    const obj_track_region_t& region2 = watched_region(in_dataset.kdu2_data, entrance);

    int people = 0;
    int64_t stayers = 0;
    for (ObjMeta& person : in_dataset.track_object_list) {
        // Credibility needs a stable confidence strictly above the threshold.
        const bool credible = person.m_confidence_stable > threshold;
        const bool in = newest_location_in_either(person, region1, region2);
        // Refers to the person's counter for this congestion type, so entrance and exit stays are
        // counted separately in the same record.
        int& count = entrance ? person.m_congestion_entrance_occurance_times : person.m_congestion_exit_occurance_times;
        if (entrance) {
            person.m_congestion_is_entrance_credible = credible;
            person.m_congestion_is_in_entrance_region = in;
        } else {
            person.m_congestion_is_exit_credible = credible;
            person.m_congestion_is_in_exit_region = in;
        }
        if (credible && in) {
            count_frame(count);
            count_frame(people);
        } else {
            // Any frame that is not credible or is outside the region resets the stay, so only
            // consecutive frames build up a stay.
            count = 0;
        }
        // A person becomes a stayer only once the counter exceeds the window, and is re-checked
        // every frame.
        if (count > frames) {
            ++stayers;
        }
    }

    m_people_in_region_list.push_back(people);
    // Keeps at most frames entries, oldest first. With a 50-frame window the 51st push erases the
    // oldest.
    while (frames >= 0 && m_people_in_region_list.size() > static_cast<size_t>(frames)) {
        m_people_in_region_list.erase(m_people_in_region_list.begin());
    }

    // The subtraction is done in 64 bits. Example: passenger count 5 with 1 allowed lost needs at
    // least 4 stayers.
    const bool enough_stayers = stayers >= static_cast<int64_t>(in_passenger_count) - allowed;
    const int64_t size = static_cast<int64_t>(m_people_in_region_list.size());
    // Only the newest frames entries are scanned; start is clamped at 0 while the list is shorter
    // than the window.
    const int64_t start = std::max<int64_t>(size - frames, 0);
    int64_t crowded = 0;
    for (int64_t i = start; i < size; ++i) {
        if (m_people_in_region_list[static_cast<size_t>(i)] >= in_passenger_count) {
            ++crowded;
        }
    }
    // Strictly more than frames × ratio crowded frames are needed: 50 frames at 0.8 need at least
    // 41. Because the list holds at most frames entries, a ratio of 1 or more never passes.
    const bool enough_crowded = static_cast<double>(frames) * ratio < static_cast<double>(crowded);
    // Any type value other than the two enumerators gives false.
    return enough_stayers && enough_crowded && (in_type == CONGESTION_TYPE_ENTRANCE || in_type == CONGESTION_TYPE_EXIT);
}

void EntranceCongestionDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_ENTRANCE_STACK;
    // Both congestion detectors read sensor 2's stack_config and share its
    // passenger_count_phase_i.
    const escalator_stack_config_t& stack = in_dataset.kdu2_data.escalator_config.track_config.stack_config;
    if (detect_region_congestion(stack.duration, stack.passenger_count_phase_i, CONGESTION_TYPE_ENTRANCE,
                                 in_dataset)) {
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_ENTRANCE_STACK_PHASE_I;
    }
}

void ExitCongestionDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_EXIT_STACK;
    const escalator_stack_config_t& stack = in_dataset.kdu2_data.escalator_config.track_config.stack_config;
    if (detect_region_congestion(stack.duration, stack.passenger_count_phase_i, CONGESTION_TYPE_EXIT, in_dataset)) {
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_EXIT_STACK_PHASE_I;
    }
}
