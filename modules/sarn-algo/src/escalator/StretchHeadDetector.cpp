/*
 * Decides whether a tracked adult on the moving part of the escalator has the head beyond a
 * handrail line. line_y evaluates each handrail line at an x with integer arithmetic. Each person
 * is then gated by history length, by a path test over older locations (object_path_valid), and,
 * in detect, by checks over its nine newest locations combined with the current-location stretch
 * and height tests. Nothing but the alarm record and the log is written.
 */
#include "escalator/StretchHeadDetector.h"

#include <cstdint>
#include <vector>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/EventDetectorUtils.h"

namespace {

// Interpolates in 128-bit integers so (y2 − y1)(x − x1) cannot overflow even at int extremes, then
// clamps to int. Example: points (0,10) and (100,30) at x = 33 give 10 + 660/100 = 10 + 6 = 16,
// the quotient cut toward zero; x = −33 gives 10 − 6 = 4.
int line_y(int x, const cv::Point& p1, const cv::Point& p2) {
    // A line whose points share x has no single y at x, so p1.y is returned instead of dividing by
    // zero; callers needing real lines reject this case through handrails_usable.
    if (p2.x == p1.x) {
        return p1.y;
    }
    const __int128 product = static_cast<__int128>(static_cast<int64_t>(p2.y) - p1.y) *
                             (static_cast<int64_t>(x) - p1.x);
    const __int128 y = p1.y + product / (static_cast<int64_t>(p2.x) - p1.x);
    if (y > INT32_MAX) {
        return INT32_MAX;
    }
    if (y < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int>(y);
}

// Both lines are usable; otherwise the failing side's assertion is logged.
bool handrails_usable(const stretch_head_region_t& in_handrail_config) {
    // The left side is checked first; when it fails, the right side's assertion is neither
    // evaluated nor logged.
    if (!TRACK_ASSERT_LOG(in_handrail_config.left_point2.x != in_handrail_config.left_point1.x)) {
        return false;
    }
    return TRACK_ASSERT_LOG(in_handrail_config.right_point2.x != in_handrail_config.right_point1.x);
}

obj_track_region_t widened(obj_track_region_t in_region, int in_width_change) {
    // Only the width changes while the centre is kept, so a change of 90 grows the region by 45 on
    // each side.
    in_region.width = trunc_to_int(static_cast<double>(in_region.width) + in_width_change);
    return in_region;
}

}  // namespace

int get_min_y(int x, const stretch_head_region_t& in_handrail_config) {
    return line_y(x, in_handrail_config.left_point1, in_handrail_config.left_point2);
}

int get_max_y(int x, const stretch_head_region_t& in_handrail_config) {
    return line_y(x, in_handrail_config.right_point1, in_handrail_config.right_point2);
}

bool is_head_stretch(const stretch_head_region_t& in_handrail_config, const ObjMeta& in_object,
                     bool& is_left_handrail) {
    if (!handrails_usable(in_handrail_config)) {
        return false;
    }
    // x is cut toward zero before the lines are evaluated, but the comparisons use the unrounded
    // m_Y, so y 99.5 against min_y 100 counts as beyond the left line.
    const int x = trunc_to_int(in_object.m_X);
    const int min_y = get_min_y(x, in_handrail_config);
    const int max_y = get_max_y(x, in_handrail_config);
    // Only a head beyond the left line sets true; a head beyond the right line, or inside the
    // walkway, sets false.
    is_left_handrail = in_object.m_Y < min_y;
    return in_object.m_Y < min_y || in_object.m_Y > max_y;
}

bool object_pass_location_x(int x, const stretch_head_region_t& in_handrail_config, const ObjMeta& in_object) {
    if (!handrails_usable(in_handrail_config)) {
        return false;
    }
    // Held in 64 bits so the sum and difference below cannot overflow when line_y saturated.
    // Example: min_y 100 and max_y 300 give a band centred at y 200 with width 200.
    const int64_t min_y = get_min_y(x, in_handrail_config);
    const int64_t max_y = get_max_y(x, in_handrail_config);
    obj_track_region_t band;
    band.center_x = x;
    band.center_y = static_cast<int>((min_y + max_y) / 2);
    band.width = trunc_to_int(static_cast<double>(max_y - min_y));
    band.height = 40;
    // Any location of the whole history is enough; the loop returns at the first hit, and an empty
    // history gives false.
    for (const cv::Point3d& location : *in_object.m_kalman_location_history) {
        if (point_is_in_region(location, band)) {
            return true;
        }
    }
    return false;
}

bool object_path_valid(const stretch_head_region_t& /*in_handrail_config*/, obj_track_region_t in_moving_region,
                       const ObjMeta& in_object) {
    const obj_track_region_t test_region = widened(in_moving_region, -20);
    const std::vector<cv::Point3d>& locations = *in_object.m_kalman_location_history;
    const size_t n = locations.size();
    // Example: n = 350 gives m = 200 and visits indices 349 down to 151, 199 locations; n of 0 or
    // 1 visits none and gives false.
    const size_t m = n < 200 ? n : 200;
    int count = 0;
    bool valid = false;
    for (size_t i = n; i + m > n + 1; --i) {  // positions n - 1 down to n - m + 1
        if (point_is_in_region(locations[i - 1], test_region)) {
            ++count;
        }
        // The scan stops at the sixth hit, so the logged count never exceeds 6.
        if (count > 5) {
            valid = true;
            break;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_STRETCH_HEAD, "object id:%d, moving region detect count:%d\n",
                        static_cast<int>(in_object.m_No), count);
    return valid;
}

// The alarm type is set on every call; the phase is set only when a person qualifies and is
// otherwise left as the caller holds it. Each qualifying person is printed, all setting the same
// phase.
void StretchHeadDetector::detect(escalator_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_STRETCH_HEAD;
    const escalator_region_t& regions = in_dataset.escalator_config.escalator_region;
    const stretch_head_region_t& handrails = regions.stretch_head_config;
    const obj_track_region_t wide_region = widened(regions.moving_region, 90);
    for (const ObjMeta& tracked : in_dataset.track_object_list) {
        const ObjMeta person = tracked;
        const std::vector<cv::Point3d>& locations = *person.m_kalman_location_history;
        const size_t n = locations.size();
        // Fewer than 10 locations skip the person; this also keeps i below from wrapping, since
        // the lowest index n − 9 is then at least 1.
        if (n < 10) {
            continue;
        }
        const bool valid = object_path_valid(handrails, regions.moving_region, person);
        bool found = true;
        // found stays true only if each of the 9 newest locations lies in wide_region and the
        // stretch, adult and path results, which depend only on the person's current state, all
        // hold. Example: n = 12 tests indices 11 down to 3.
        for (size_t i = n - 1; i + 9 >= n; --i) {  // positions n - 1 down to n - 9
            const bool in = point_is_in_region(locations[i], wide_region);
            bool is_left_handrail = false;
            const bool stretched = is_head_stretch(handrails, person, is_left_handrail);
            const bool adult = person.m_relative_height > 100.0;
            escalator_track_log(ESCALATOR_LOG_TYPE_STRETCH_HEAD,
                                "object id:%d, current location:(%d,%d,%d), is_in_moving_area:%s, "
                                "head_is_stretch:%s, object_is_adult:%s, object_path_is_valid:%s\n",
                                static_cast<int>(person.m_No), trunc_to_int(person.m_X), trunc_to_int(person.m_Y),
                                trunc_to_int(person.m_relative_height), in ? "true" : "false",
                                stretched ? "true" : "false", adult ? "true" : "false", valid ? "true" : "false");
            found = found && in && stretched && adult && valid;
        }
        if (found) {
            escalator_track_log(ESCALATOR_LOG_TYPE_STRETCH_HEAD, "found stretch head:\n");
            out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_STRETCH_HEAD_PHASE_I;
            escalator_print_object_list(ESCALATOR_LOG_TYPE_STRETCH_HEAD, "found stretch head",
                                        std::vector<ObjMeta>{person});
        }
    }
}
