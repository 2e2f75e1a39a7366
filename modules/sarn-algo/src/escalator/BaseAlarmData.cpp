/*
 * Gives alarm records UNKNOWN type and phase with a default detect_object, and clones one by
 * copy-construction into a caller buffer checked for size and alignment.
 */
#include "escalator/BaseAlarmData.h"

#include <new>

BaseAlarmData::BaseAlarmData()
    : m_alarm_type(ESCALATOR_EVENT_TYPE_UNKNOWN), m_event_phase(ESCALATOR_EVENT_PHASE_UNKNOWN), detect_object() {}

BaseAlarmData::~BaseAlarmData() = default;

BaseAlarmData* BaseAlarmData::clone(uint8_t* in_buffer, size_t in_size) const {
    if (in_buffer == nullptr || in_size < sizeof(BaseAlarmData) ||
        reinterpret_cast<uintptr_t>(in_buffer) % alignof(BaseAlarmData) != 0) {
        return nullptr;
    }
    return new (in_buffer) BaseAlarmData(*this);
}
