#pragma once

// The alarm record one detector fills for one frame: the event type it watches and,
// when it detected the event in this frame, the event's phase. A fresh record has
// type and phase 0 (UNKNOWN), so a caller that hands each detector a fresh record
// tells a detection by a phase other than ESCALATOR_EVENT_PHASE_UNKNOWN.
//
// Copies (and clones) copy detect_object with the rules of ObjMeta: the history
// arrays are shared between the copies. No detector fills detect_object.

#include <cstddef>
#include <cstdint>

#include "core/ObjMeta.h"
#include "track/algoapi/esca/types.h"

class BaseAlarmData {
public:
    BaseAlarmData();
    virtual ~BaseAlarmData();
    BaseAlarmData(const BaseAlarmData&) = default;
    BaseAlarmData& operator=(const BaseAlarmData&) = default;

    // Constructs a copy of this record in the caller's buffer and returns it; the
    // caller ends the copy's life (its destructor) before reusing the buffer. A null
    // buffer, one smaller than the record or one not aligned for it gives null and
    // constructs nothing.
    virtual BaseAlarmData* clone(uint8_t* in_buffer, size_t in_size) const;

    escalator_event_type_t m_alarm_type;
    escalator_event_phase_t m_event_phase;
    ObjMeta detect_object;
};
