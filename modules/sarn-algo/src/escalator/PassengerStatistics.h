#pragma once

// Passenger counting: a tracked person is counted once when its path, seen by both
// sensors, reaches from before the counting band's start to beyond its end (the
// band is passenger_flow_config of the escalator region, in the x of the Kalman
// locations). The 100 most recently counted track numbers are remembered so that
// a person is not counted twice. Writes its per-person findings into the caller's
// records. One calling thread per object.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "escalator/EscalatorTypes.h"

class PassengerStatistics {
public:
    PassengerStatistics() = default;

    // The running total after this frame.
    int summary(const escalator_config_t& in_escalator_config, std::vector<ObjMeta>& in_out_object_list);

    int m_summary = 0;
    std::vector<uint32_t> m_recent_id_list;  // oldest first
    size_t m_max_id_count = 100;
};
