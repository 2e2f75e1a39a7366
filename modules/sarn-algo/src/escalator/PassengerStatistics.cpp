/*
 * Counts passengers frame by frame. summary walks the caller's tracked persons and writes each
 * one's counting findings into its pf fields. It adds one to the running total for a person who is
 * new, has more than ten Kalman locations, spans the band and was seen by both sensors. The
 * numbers of counted tracks go into m_recent_id_list, which is cut back to its newest
 * m_max_id_count entries after each frame.
 */
#include "escalator/PassengerStatistics.h"

#include <algorithm>
#include <climits>

int PassengerStatistics::summary(const escalator_config_t& in_escalator_config,
                                 std::vector<ObjMeta>& in_out_object_list) {
    const passenger_flow_config_t& band = in_escalator_config.escalator_region.passenger_flow_config;
    for (ObjMeta& person : in_out_object_list) {
        person.m_pf_object_in_both_kdu = false;
        person.m_pf_location_history_valid = false;
        const bool is_new = std::find(m_recent_id_list.begin(), m_recent_id_list.end(), person.m_No) ==
                            m_recent_id_list.end();
        person.m_pf_is_new_object = is_new;
        const std::vector<cv::Point3d>& locations = *person.m_kalman_location_history;
        const bool long_enough = locations.size() > 10;
        person.m_pf_tracking_line_length_valid = long_enough;
        // With an empty history the extremes stay at 1000 and -1000.
        double min_x = 1000;
        double max_x = -1000;
        for (const cv::Point3d& location : locations) {
            if (location.x < min_x) {
                min_x = location.x;
            }
            if (location.x > max_x) {
                max_x = location.x;
            }
        }
        person.m_pf_min_location = min_x;
        person.m_pf_max_location = max_x;
        // Example: a band with start 2 and end 5 and a path from x 1 to 6 gives 2 > 1 and 6 > 5,
        // so the path spans the band; a path from 3 to 6 does not.
        const bool spans = band.x_start_location > min_x && max_x > band.x_end_location;
        person.m_pf_location_history_valid = spans;

        bool seen_by_1 = false;
        bool seen_by_2 = false;
        bool both = false;
        // Both sensors count as seen once any entry is BOTH, or once KDU1 and KDU2 have each
        // appeared, in either order.
        for (object_sourct_t source : *person.m_object_source_history) {
            seen_by_1 = seen_by_1 || source == OBJECT_SOURCE_KDU1;
            seen_by_2 = seen_by_2 || source == OBJECT_SOURCE_KDU2;
            if (source == OBJECT_SOURCE_BOTH || (seen_by_1 && seen_by_2)) {
                both = true;
                break;
            }
        }
        // A person not seen by both sensors keeps the findings written above but is never counted.
        if (!both) {
            continue;
        }
        person.m_pf_object_in_both_kdu = true;
        if (is_new && long_enough && spans) {
            // The total stops at INT_MAX instead of overflowing.
            if (m_summary < INT_MAX) {
                ++m_summary;
            }
            m_recent_id_list.push_back(person.m_No);
        }
    }
    // Because trimming runs after the loop, the list can grow past the limit within one frame. The
    // oldest numbers are dropped first, so a number dropped this way can be counted again.
    if (m_recent_id_list.size() > m_max_id_count) {
        m_recent_id_list.erase(m_recent_id_list.begin(),
                               m_recent_id_list.begin() + static_cast<std::ptrdiff_t>(m_recent_id_list.size() -
                                                                                      m_max_id_count));
    }
    return m_summary;
}
