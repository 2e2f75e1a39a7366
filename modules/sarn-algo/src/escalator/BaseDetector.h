#pragma once

// The root of the detectors used through a common interface (the stretched-head
// detector). Contract of every detector's detect, on the caller's thread: it first
// sets the record's m_alarm_type to its event type, whatever happens after, and
// sets m_event_phase only when it detects its event in this frame, leaving the
// phase as the caller set it otherwise. It keeps no state but its own members.

#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

class BaseDetector {
public:
    virtual ~BaseDetector() = default;
    virtual void detect(escalator_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) = 0;
};
