/*
 * Turns per-frame stroller detections into a baby-stroller alarm. frame_detect_babystroller
 * projects each sensor's world stroller region into that sensor's image and tests each stroller's
 * centre and confidence against it. detect appends that yes/no answer to
 * m_frame_detect_result_list, trims the list to list_size and counts the yes answers in the newest
 * window. babystroller_is_in_world_region checks a tracked object's recent Kalman locations
 * against a region and shares no state with the class.
 */
#include "escalator/BabyStrollerDetector.h"

#include <cmath>
#include <cstdint>

#include "core/CoordinateTransformer.h"
#include "core/TrackLog.h"
#include "core/config.h"
#include "escalator/EventDetectorUtils.h"

bool BabyStrollerDetector::frame_detect_babystroller(escalator_new_detect_dataset_t& in_dataset) {
    if (in_dataset.frame_babystroller_list.empty()) {
        return false;
    }
    const double babystroller_prob = config_number(g_event_config, "Babystroller", "babystroller_prob");
    bool found = false;
    for (size_t sensor = 0; sensor < in_dataset.frame_babystroller_list.size(); ++sensor) {
        // Sensor index 0 reads kdu1_data; every higher index reads kdu2_data.
        const kdu_detect_data_t& kdu_data = sensor == 0 ? in_dataset.kdu1_data : in_dataset.kdu2_data;
        for (const babystroller_extract_result_t& stroller : in_dataset.frame_babystroller_list[sensor]) {
            // The region is rebuilt and projected again for each stroller, although the result
            // depends only on the sensor.
            const cv::Rect area_rect =
                obj_track_region_to_cv_rect(kdu_data.escalator_config.escalator_region.babystroller_region);
            std::vector<cv::Point2d> babystroller_image_region;
            // The && short-circuits, so a null transformer gives false without a call and goes to
            // the assertion path.
            const bool projected = kdu_data.coordinate_transformer != nullptr &&
                                   kdu_data.coordinate_transformer->world_region_to_image_region(
                                       area_rect, kdu_data.escalator_config.core_config, 60, babystroller_image_region);
            if (!projected) {
                track_assert_impl_log("kdu_data.coordinate_transformer->world_region_to_image_region(area_rect, "
                                      "kdu_data.escalator_config.core_config, 60, babystroller_image_region)",
                                      __FILE__, __LINE__, true);
                // Returns at once and drops any stroller already found: if sensor 1 matched and
                // sensor 2's projection fails, the frame is false.
                return false;
            }
            const cv::Point2d centre(stroller.centroid_image_location.x, stroller.centroid_image_location.y);
            const bool in = point_is_in_contour(babystroller_image_region, centre);
            // The comparison is strict, so a probability equal to the threshold does not count.
            const bool confident = babystroller_prob < stroller.babystroller.prob;
            if (in && confident) {
                found = true;
            }
        }
    }
    return found;
}

void BabyStrollerDetector::detect(escalator_new_detect_dataset_t& in_dataset, BaseAlarmData* out_alarm_data) {
    out_alarm_data->m_alarm_type = ESCALATOR_EVENT_TYPE_BABY_STROLLER;
    const int list_size = config_number_int(g_event_config, "Babystroller", "list_size");
    const int window = config_number_int(g_event_config, "Babystroller", "recent_frame_duration");
    const int needed = config_number_int(g_event_config, "Babystroller", "recent_babystroller_num");
    // This frame's answer is pushed before trimming, so the newest answer is always kept.
    m_frame_detect_result_list.push_back(frame_detect_babystroller(in_dataset));
    // The oldest answers are dropped until at most list_size remain. For example, with list_size
    // 30 the 31st push erases the first. A negative list_size keeps every answer.
    while (list_size >= 0 && m_frame_detect_result_list.size() > static_cast<size_t>(list_size)) {
        m_frame_detect_result_list.erase(m_frame_detect_result_list.begin());
    }
    // A negative window is never exceeded.
    const size_t size = m_frame_detect_result_list.size();
    // The window is judged only once the list holds more answers than the window. With window 10,
    // the 11th frame is the first one evaluated. If list_size is at most the window, the list
    // never grows past it and no phase is ever set.
    if (window < 0 || size <= static_cast<size_t>(window)) {
        return;
    }
    int64_t count = 0;
    // Counts the newest window answers: with size 12 and window 10 that is indexes 2..11.
    for (size_t i = size - static_cast<size_t>(window); i < size; ++i) {
        if (m_frame_detect_result_list[i]) {
            ++count;
        }
    }
    // Otherwise the phase is left as the caller set it.
    if (count >= needed) {
        out_alarm_data->m_event_phase = ESCALATOR_EVENT_PHASE_BABY_STROLLER_PHASE_I;
    }
}

bool babystroller_is_in_world_region(const ObjMeta& in_babystroller_object, double in_duration,
                                     const track_core_config_t& /*in_core_config*/, int in_fps,
                                     const obj_track_region_t& in_region) {
    // Example: 25 fps for 2.0 s gives 50 frames.
    const double product = static_cast<double>(in_fps) * in_duration;
    const std::vector<cv::Point3d>& locations = *in_babystroller_object.m_kalman_location_history;
    const size_t n = locations.size();
    // Cut toward zero; a negative (or not-a-number) product gives 0, one beyond any
    // history is too long.
    size_t frame_count = 0;
    // With 60 locations and a product of 50, frame_count is 50 and locations 10..59 are checked. A
    // product of 0.5 gives 0, so nothing is checked and the result is true.
    if (product >= static_cast<double>(n)) {
        frame_count = n;
    } else if (product > 0) {
        frame_count = static_cast<size_t>(product);
    }
    // The history must be strictly longer than the span, so 50 locations for a span of 50 fail,
    // and so does an empty history.
    if (!(n > frame_count)) {
        track_assert_impl_log("in_babystroller_object.m_kalman_location_history.get()->size() > frame_count",
                              __FILE__, __LINE__, false);
        return false;
    }
    for (size_t i = n - frame_count; i < n; ++i) {
        if (!point_is_in_region(locations[i], in_region)) {
            return false;
        }
    }
    return true;
}
