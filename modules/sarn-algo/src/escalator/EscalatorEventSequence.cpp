/*
 * Keeps the events under way from one frame to the next, turns each frame's alarms into updated,
 * finished or new events, and hands back only the events that changed. sequence works in four
 * steps, in order. First, alarms are matched to events by type, and each event takes on its
 * alarm's phase or counts a miss. Second, events that have missed too long or are too old are
 * finished. Third, unmatched alarms are admitted through a gate kept in
 * m_last_event_last_frame_count and m_last_event_priority_level, and any admission finishes every
 * older event. Last, the changed events are handed out and logged, finished events are dropped,
 * and the rest become RUNNING.
 */
#include "escalator/EscalatorEventSequence.h"

#include <climits>

#include "core/TrackLog.h"
#include "core/saturate.h"
#include "escalator/EscalatorUtils.h"

namespace {

// Age limit in image-index units: an event whose start_index lies more than 300 below the current
// index is finished whether or not its alarms continue.
constexpr int64_t kMaxEventAge = 300;  // frames

// Stops at INT_MAX, so a miss or call count that runs very long keeps its largest value instead of
// overflowing.
void count_call(int& in_out_count) {
    if (in_out_count < INT_MAX) {
        ++in_out_count;
    }
}

}  // namespace

EscalatorEventSequence::EscalatorEventSequence(int in_fps, const escalator_event_sequence_config_t& in_sequence_config)
    : m_fps(in_fps), m_sequence_config(in_sequence_config) {}

EscalatorEventSequence::~EscalatorEventSequence() = default;

void EscalatorEventSequence::sequence(int in_image_index, const std::vector<BaseAlarmData>& in_alarm_list,
                                      std::vector<escalator_unsafe_event_t>& out_event_list) {
    out_event_list.clear();
    // Flags are cleared first, so only changes made in this call put an event into out_event_list.
    for (escalator_event_sequenct_t& e : m_current_event_list) {
        e.current_frame_changed = false;
    }

    // Match: the last fitting alarm wins an event, the last fitting event an alarm.
    std::vector<int> event_match(m_current_event_list.size(), -1);
    std::vector<bool> alarm_matched(in_alarm_list.size(), false);
    // With several alarms of one type, an event keeps the highest alarm index. Every alarm that
    // matches any event is marked, so it cannot open a new event below.
    for (size_t a = 0; a < in_alarm_list.size(); ++a) {
        for (size_t e = 0; e < m_current_event_list.size(); ++e) {
            if (match_alarm_and_event(in_alarm_list[a], m_current_event_list[e])) {
                event_match[e] = static_cast<int>(a);
                alarm_matched[a] = true;
            }
        }
    }
    for (size_t e = 0; e < m_current_event_list.size(); ++e) {
        escalator_event_sequenct_t& current = m_current_event_list[e];
        if (event_match[e] >= 0) {
            current.miss_frame_count = 0;
            const BaseAlarmData& alarm = in_alarm_list[static_cast<size_t>(event_match[e])];
            if (alarm.m_event_phase != current.event.phase) {
                current.event.phase = alarm.m_event_phase;
                current.current_frame_changed = true;
            }
        } else {
            count_call(current.miss_frame_count);
        }
    }

    // Finish the stale ones.
    const int miss_limit = trunc_to_int(m_fps * m_sequence_config.last_duration);
    // With fps 25 and last_duration 2.0 the limit is 50, so an event finishes on the call that
    // counts its 50th consecutive miss. A limit of 0 finishes every event, matched or not.
    for (escalator_event_sequenct_t& current : m_current_event_list) {
        const int64_t age = static_cast<int64_t>(in_image_index) - current.start_index;
        if (current.miss_frame_count >= miss_limit || age > kMaxEventAge) {
            current.event.status = ESCALATOR_EVENT_STATUS_FINISH;
            current.current_frame_changed = true;
        }
    }

    // Admit.
    const int silent_limit = trunc_to_int(m_fps * m_sequence_config.silent_duration);
    std::vector<escalator_event_sequenct_t> new_events;
    // A frame without alarms only advances the calls-since-admission count.
    if (in_alarm_list.empty()) {
        count_call(m_last_event_last_frame_count);
    } else {
        for (size_t a = 0; a < in_alarm_list.size(); ++a) {
            if (alarm_matched[a]) {
                continue;
            }
            const BaseAlarmData& alarm = in_alarm_list[a];
            const event_priority_level_t priority = priority_level_of_type(alarm.m_alarm_type);
            // The count is reset only after this loop, so once the silent window has passed, every
            // unmatched alarm of the frame is admitted. Within the window, each admission raises
            // the bar for later alarms in the same frame. The count starts at 1000, so the first
            // alarm gets in unless silent_limit is 1000 or more.
            if (m_last_event_last_frame_count > silent_limit || priority > m_last_event_priority_level) {
                escalator_event_sequenct_t made;
                made.event.id = get_new_event_id();
                made.event.type = alarm.m_alarm_type;
                made.event.phase = alarm.m_event_phase;
                made.event.status = ESCALATOR_EVENT_STATUS_START;
                made.start_index = in_image_index;
                made.current_frame_changed = true;
                made.miss_frame_count = 0;
                new_events.push_back(made);
                m_last_event_priority_level = priority;
            }
        }
        if (new_events.empty()) {
            count_call(m_last_event_last_frame_count);
        } else {
            m_last_event_last_frame_count = 0;
            // Events under way before this call are all finished once any event is admitted. New
            // events are appended afterwards, so they keep START.
            for (escalator_event_sequenct_t& current : m_current_event_list) {
                current.event.status = ESCALATOR_EVENT_STATUS_FINISH;
                current.current_frame_changed = true;
            }
        }
    }
    m_current_event_list.insert(m_current_event_list.end(), new_events.begin(), new_events.end());

    // Hand out, tidy up, log.
    for (const escalator_event_sequenct_t& current : m_current_event_list) {
        if (current.current_frame_changed) {
            out_event_list.push_back(current.event);
        }
    }
    std::vector<escalator_event_sequenct_t> kept;
    for (escalator_event_sequenct_t& current : m_current_event_list) {
        if (current.event.status != ESCALATOR_EVENT_STATUS_FINISH) {
            // Only the stored copy becomes RUNNING, because out_event_list already holds START for
            // new events.
            current.event.status = ESCALATOR_EVENT_STATUS_RUNNING;
            kept.push_back(current);
        }
    }
    m_current_event_list.swap(kept);
    for (const escalator_unsafe_event_t& event : out_event_list) {
        track_log("image index:%d, (id:%d, type:%s, phase:%s, status:%s)\n", in_image_index,
                  static_cast<int>(event.id), event_type_to_string(event.type).c_str(),
                  event_phase_to_string(event.phase).c_str(), event_status_to_string(event.status).c_str());
    }
}

void EscalatorEventSequence::get_current_event_list(std::vector<escalator_unsafe_event_t>& out_event_list) const {
    out_event_list.clear();
    for (const escalator_event_sequenct_t& current : m_current_event_list) {
        out_event_list.push_back(current.event);
    }
}

void EscalatorEventSequence::clear() {
    m_current_event_list.clear();
}

uint32_t EscalatorEventSequence::get_new_event_id() {
    // Pre-increment makes the first id 1, and clear() leaves the cursor, so ids keep rising across
    // clears.
    return ++m_event_id_cursor;
}

event_priority_level_t EscalatorEventSequence::priority_level_of_type(escalator_event_type_t in_type) const {
    const escalator_event_sequence_config_t& c = m_sequence_config;
    switch (static_cast<int>(in_type)) {
    case ESCALATOR_EVENT_TYPE_ENTRANCE_STAY: return c.priority_level_entrance_stay;
    case ESCALATOR_EVENT_TYPE_EXIT_STAY: return c.priority_level_exit_stay;
    case ESCALATOR_EVENT_TYPE_ENTRANCE_STACK: return c.priority_level_entrance_stack;
    case ESCALATOR_EVENT_TYPE_EXIT_STACK: return c.priority_level_exit_stack;
    case ESCALATOR_EVENT_TYPE_BABY_STROLLER: return c.priority_level_babystroller;
    case ESCALATOR_EVENT_TYPE_FALL_DOWN: return c.priority_level_falldown;
    case ESCALATOR_EVENT_TYPE_WRONG_DIRECTION: return c.priority_level_retrograde;
    case ESCALATOR_EVENT_TYPE_STRETCH_HEAD: return c.priority_level_stretch_head;
    case ESCALATOR_EVENT_TYPE_LUGGAGE: return c.priority_level_luggage;
    case ESCALATOR_EVENT_TYPE_CHILD: return c.priority_level_child;
    // An unlisted type gets UNDEFINED, which the admission gate compares as 0.
    default: return EVENT_PRIORITY_LEVEL_UNDEFINED;
    }
}

bool EscalatorEventSequence::match_alarm_and_event(const BaseAlarmData& in_alarm,
                                                   const escalator_event_sequenct_t& in_event) {
    // Type alone decides a match, so an alarm whose phase changes still continues its event.
    return in_alarm.m_alarm_type == in_event.event.type;
}
