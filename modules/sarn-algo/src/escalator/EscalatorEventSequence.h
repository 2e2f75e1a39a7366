#pragma once

// Event sequencer: turns each frame's alarms (one BaseAlarmData per detected event)
// into numbered events with a life cycle and hands back the events that changed in
// that frame: START in the frame of admission, RUNNING when the phase changes,
// FINISH when the event's alarms stay away for fps x last_duration frames, when it
// is more than 300 frames old or when a newer event is admitted. After an admission,
// only an alarm of a higher priority opens a new event within fps x silent_duration
// calls. Alarms match events by type alone. One calling thread per sequencer.

#include <cstdint>
#include <vector>

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

typedef struct escalator_event_sequenct_t {
    escalator_unsafe_event_t event;
    int start_index = 0;                 // image index of the frame the event started in
    bool current_frame_changed = false;  // handed out in the current frame
    int miss_frame_count = 0;            // consecutive frames without an alarm of its type
} escalator_event_sequenct_t;

class EscalatorEventSequence {
public:
    EscalatorEventSequence(int in_fps, const escalator_event_sequence_config_t& in_sequence_config);
    ~EscalatorEventSequence();

    // One frame: out_event_list is replaced by the events that changed, older events
    // first, and each is logged as "image index:%d, (id:%d, type:%s, phase:%s,
    // status:%s)\n".
    void sequence(int in_image_index, const std::vector<BaseAlarmData>& in_alarm_list,
                  std::vector<escalator_unsafe_event_t>& out_event_list);
    // Copies of the events under way, in admission order.
    void get_current_event_list(std::vector<escalator_unsafe_event_t>& out_event_list) const;
    // Drops the events under way; numbers, call count and last priority stay.
    void clear();
    uint32_t get_new_event_id();
    event_priority_level_t priority_level_of_type(escalator_event_type_t in_type) const;
    static bool match_alarm_and_event(const BaseAlarmData& in_alarm, const escalator_event_sequenct_t& in_event);

    std::vector<escalator_event_sequenct_t> m_current_event_list;
    uint32_t m_event_id_cursor = 0;
    int m_fps = 0;
    escalator_event_sequence_config_t m_sequence_config;
    int m_last_event_last_frame_count = 1000;  // calls since the last admission
    event_priority_level_t m_last_event_priority_level = EVENT_PRIORITY_LEVEL_UNDEFINED;
};
