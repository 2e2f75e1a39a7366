/*
 * Implements the two updaters. Each operation reads and extends the line's histories through the
 * record's pointers, pushing at most one entry per call, so every copy sharing those vectors sees
 * the same line. The matched form derives the height change, its Gaussian smoothing and average,
 * the confidence scale and the match gate from the histories; the missed form pushes zeros or
 * repeats the last value and widens the gate by a fixed step per miss.
 */
#include "core/TrackingLineUpdater.h"

#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"

namespace {

// The tracker fills every history an updater reads before the first update; a
// record that did not come through it reads the fallback instead of past the end.
template <typename T>
T last_or(const std::vector<T>& values, const T& fallback) {
    return values.empty() ? fallback : values.back();
}

const cv::Mat& smoothing_kernel() {
    // 40 taps, sigma derived from the size (6.35).
    static const cv::Mat kernel = cv::getGaussianKernel(40, 0, CV_64F);
    return kernel;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matched frame

void NormalTrackingLineUpdater::update_lost_count(ObjMeta& in_out_object) {
    in_out_object.m_lost_count = 0;
}

void NormalTrackingLineUpdater::update_world_relative_height_change(ObjMeta& in_out_object) {
    const std::vector<cv::Point3d>& locations = *in_out_object.m_merged_relative_location_history;
    double change = 0;
    if (locations.size() >= 2) {
        // z is the merged relative height; with fewer than two locations the change is 0.
        change = locations[locations.size() - 1].z - locations[locations.size() - 2].z;
    }
    in_out_object.m_height_variation_history->push_back(change);
}

void NormalTrackingLineUpdater::update_smooth_world_relative_height_change(ObjMeta& in_out_object) {
    const std::vector<double>& v = *in_out_object.m_height_variation_history;
    const size_t n = v.size();
    double sum = 0;
    if (n >= 21) {
        const cv::Mat& gaussian_kernel = smoothing_kernel();
        // Takes entries n - 20 to n - 1 against kernel taps 0 to 19, the rising half of the 40-tap
        // kernel, so the newest entry weighs most; the factor 40 rescales the kernel's unit sum.
        // E.g. n = 25 uses entries 5 to 24.
        for (int i = 1; i <= 20; ++i) {
            double gaussian_factor = 0;
            if (!opencv_get_mat_point_double_value(gaussian_kernel, cv::Point(0, i - 1), gaussian_factor)) {
                track_assert_impl_log(
                    "opencv_get_mat_point_double_value(gaussian_kernel, cv::Point(0, i - 1), gaussian_factor)",
                    __FILE__, __LINE__, true);
                // On a failed read nothing is stored: m_smooth_height_variation keeps its old
                // value and the smoothed history gets no entry this frame.
                return;
            }
            sum += 40 * gaussian_factor * v[n - 21 + static_cast<size_t>(i)];
        }
    } else if (n >= 2) {
        // Starts at 1, skipping entry 0; e.g. {0, 2, -1} sums to 1. With fewer than two entries
        // the sum stays 0.
        for (size_t i = 1; i < n; ++i) {
            sum += v[i];
        }
    }
    in_out_object.m_smooth_height_variation = sum;
    in_out_object.m_smooth_height_variation_history->push_back(sum);
}

void NormalTrackingLineUpdater::update_average_smooth_world_relative_height_change(ObjMeta& in_out_object) {
    in_out_object.m_average_smooth_height_variation_history->push_back(
        get_vector_last_mean_value(*in_out_object.m_smooth_height_variation_history, 5));
}

void NormalTrackingLineUpdater::update_conf_scale(ObjMeta& in_out_object) {
    const int tracking_length = static_cast<int>(in_out_object.m_kdu1_image_location_history->size());
    // The previous scale is the last in its history, or the field itself while the history is
    // empty.
    in_out_object.m_confidence_scale = update_confidence_scale(
        tracking_length, last_or(*in_out_object.m_confidence_scale_history, in_out_object.m_confidence_scale));
    in_out_object.m_confidence_scale_history->push_back(in_out_object.m_confidence_scale);
}

void NormalTrackingLineUpdater::update_confidence(ObjMeta& in_out_object, double current_confidence) {
    // Uses whatever m_confidence_scale holds, so it takes this frame's scale only when
    // update_conf_scale ran before it.
    in_out_object.m_confidence = current_confidence * in_out_object.m_confidence_scale;
    in_out_object.m_confidence_history->push_back(in_out_object.m_confidence);
}

void NormalTrackingLineUpdater::update_successive_track_count(ObjMeta& in_out_object) {
    ++in_out_object.m_successive_track_count;
}

void NormalTrackingLineUpdater::update_track_match_distance_threshold(ObjMeta& in_out_object,
                                                                      object_status_t last_status) {
    cv::Point3d gate;
    // After a miss, or within the first four matched frames in a row, the previous frame's gate
    // carries over.
    if (last_status == OBJECT_STATUS_MISS || in_out_object.m_successive_track_count <= 4) {
        gate = last_or(*in_out_object.m_track_match_distance_threshold_history,
                       in_out_object.m_track_match_distance_threshold);
    } else {
        // Reads m_lost_count as it stands, which is 0 if update_lost_count already ran this frame.
        // E.g. lost 0 gives (30, 20, 30), lost 2 gives (42, 24, 42).
        const double lost = in_out_object.m_lost_count;
        gate = cv::Point3d(30 + 6 * lost, 20 + 2 * lost, 30 + 6 * lost);
    }
    in_out_object.m_track_match_distance_threshold = gate;
    in_out_object.m_track_match_distance_threshold_history->push_back(gate);
}

// ---------------------------------------------------------------------------
// Missed frame

void LostTrackingLineUpdater::update_lost_count(ObjMeta& in_out_object) {
    ++in_out_object.m_lost_count;
}

void LostTrackingLineUpdater::update_world_relative_height_change(ObjMeta& in_out_object) {
    in_out_object.m_height_variation_history->push_back(0);
}

void LostTrackingLineUpdater::update_smooth_world_relative_height_change(ObjMeta& in_out_object) {
    in_out_object.m_smooth_height_variation = 0;
    in_out_object.m_smooth_height_variation_history->push_back(0);
}

void LostTrackingLineUpdater::update_average_smooth_world_relative_height_change(ObjMeta& in_out_object) {
    in_out_object.m_average_smooth_height_variation_history->push_back(0);
}

void LostTrackingLineUpdater::update_conf_scale(ObjMeta& in_out_object) {
    // The scale stays unchanged but is appended again, keeping one scale entry per frame.
    in_out_object.m_confidence_scale =
        last_or(*in_out_object.m_confidence_scale_history, in_out_object.m_confidence_scale);
    in_out_object.m_confidence_scale_history->push_back(in_out_object.m_confidence_scale);
}

void LostTrackingLineUpdater::update_confidence(ObjMeta& in_out_object, double /*current_confidence*/) {
    // A missed frame has confidence 0 whatever current_confidence is.
    in_out_object.m_confidence = 0;
    in_out_object.m_confidence_history->push_back(0);
}

void LostTrackingLineUpdater::update_successive_track_count(ObjMeta& in_out_object) {
    in_out_object.m_successive_track_count = 0;
}

void LostTrackingLineUpdater::update_track_match_distance_threshold(ObjMeta& in_out_object,
                                                                    object_status_t /*last_status*/) {
    // Each miss widens the last gate by (6, 2, 6): from (30, 20, 30) one miss gives (36, 22, 36),
    // two give (42, 24, 42).
    const cv::Point3d gate = last_or(*in_out_object.m_track_match_distance_threshold_history,
                                     in_out_object.m_track_match_distance_threshold) +
                             cv::Point3d(6, 2, 6);
    in_out_object.m_track_match_distance_threshold = gate;
    in_out_object.m_track_match_distance_threshold_history->push_back(gate);
}
