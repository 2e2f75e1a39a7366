// Image-plane tracker: configuration and gate table, sequence jumps, the cost of
// detection and line, line update and dropping.

#include "track/tracking/TrackingImage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "track/tracking/tracking_rules.h"
#include "utils/Tessan/config_read.h"
#include "utils/Tessan/utils_tessan.h"
#include "utils/common/KalmanFilter.h"

namespace {

// Configuration section the constructor reads, and the section named in each refused value.
const char kSection[] = "TrackingBabystroller";

// Reduces the detection's image location to a 2-D point. The Kalman filter is seeded with this
// form, and the Kalman point lists hold it.
cv::Point2d image_point(const obj_extract_data_t& detection) {
    return {detection.image_location.x, detection.image_location.y};
}

}  // namespace

// Reads every key from the section and checks the values before building the gate table. m_Config
// keeps a reference to the caller's configuration, so that object must outlive the tracker. A
// missing key or a refused value throws, and no tracker is made.
TrackingImage::TrackingImage(Json::Value& config) : m_Config(config) {
    const Json::Value node = config_member(m_Config, kSection);
    m_tracking_loss_conf_threshold = config_double(node, "tracking_loss_conf_threshold");
    m_tracking_loss_count_threshold = config_int(node, "tracking_loss_count_threshold");
    m_distance_cost_sigmoid_factor = config_double(node, "distance_cost_sigmoid_factor");
    m_tracking_conf_scale_count = config_int(node, "tracking_conf_scale_count");
    m_tracking_conf_scale_init = config_double(node, "tracking_conf_scale_init");
    const std::vector<double> min_threshold = config_double_array(node, "tracking_image_distance_min_threshold");
    const std::vector<double> max_threshold = config_double_array(node, "tracking_image_distance_max_threshold");
    m_configKalmanFilter = config_member(node, "KalmanFilter");
    kalman_filter_node_check(m_configKalmanFilter);
    m_tracking_clear_delta_sq = config_int(node, "tracking_clear_delta_sq");

    // The gate step divides by L - 1 and takes each entry of the minimum array.
    if (m_tracking_loss_count_threshold == 1) {
        throw tracking_config_refused(kSection, "tracking_loss_count_threshold", "must not be 1");
    }
    // kTrackingMaxLossCount bounds the value handed to tracking_gate_table below.
    if (m_tracking_loss_count_threshold > kTrackingMaxLossCount) {
        throw tracking_config_refused(kSection, "tracking_loss_count_threshold",
                                      "must be at most " + std::to_string(kTrackingMaxLossCount));
    }
    // A longer maximum array passes; only a shorter one is refused.
    if (max_threshold.size() < min_threshold.size()) {
        throw tracking_config_refused(kSection, "tracking_image_distance_max_threshold",
                                      "shorter than the minimum array");
    }
    // match indexes this table by a line's last match-range level and uses only the last value of
    // the row as its gate.
    m_tracking_image_match_range_list =
        tracking_gate_table(min_threshold, max_threshold, m_tracking_loss_count_threshold);

    // m_init_timestamp starts false, so the first update_timestamp only records the sequence
    // numbers. No jump is measured before a previous frame exists.
    m_new_item = 0;
    m_kdu_1_sequence = 1;
    m_kdu_2_sequence = 1;
    m_init_timestamp = false;
}

// One frame in a fixed order. The jump check may empty the lines first, so costs are taken only
// against the lines that survive it, and dropping runs last.
void TrackingImage::Tracking(TrackingImageVector& tracking_line, FilteredVector& filtered_result,
                             int& kdu_1_sequence, int& kdu_2_sequence, std::vector<double>& cost) {
    update_timestamp(tracking_line, kdu_1_sequence, kdu_2_sequence);
    match(tracking_line, filtered_result, cost);
    track(tracking_line, filtered_result, cost);
}

void TrackingImage::update_timestamp(TrackingImageVector& tracking_line, int& kdu_1_sequence,
                                     int& kdu_2_sequence) {
    if (m_init_timestamp) {
        // The larger of the two advances decides. Example: previous 10 and 20, now 13 and 27,
        // tracking_clear_delta_sq 5. The jump is max(3, 7) = 7, which is above 5, so every line is
        // cleared.
        const int jump = std::max(kdu_1_sequence - m_kdu_1_sequence, kdu_2_sequence - m_kdu_2_sequence);
        if (jump > m_tracking_clear_delta_sq && !tracking_line.empty()) {
            tracking_line.clear();
        }
    }
    // The numbers are stored on every call, cleared or not, so the next jump is measured from this
    // frame.
    m_init_timestamp = true;
    m_kdu_1_sequence = kdu_1_sequence;
    m_kdu_2_sequence = kdu_2_sequence;
}

bool TrackingImage::match(const TrackingImageVector& tracking_line, const FilteredVector& filtered_result,
                          std::vector<double>& cost) const {
    // Costs are appended, not replaced, detection by detection. Each row walks the lines in their
    // stored order, and the caller reads the entries in that order.
    for (const obj_extract_data_t& detection : filtered_result) {
        const cv::Point3d point(detection.image_location.x, detection.image_location.y, 0.0);
        for (const obj_trackingImage_result_t& line : tracking_line) {
            const obj_trackingImage_feature_t& f = line.FEATURE;
            // A line needs a prediction, a source and a gate level from at least one
            // update_tracking_line call before it can be scored.
            if (f.location.kf_pred.empty() || f.source.empty() || f.match_range_level.empty()) {
                continue;
            }
            const cv::Point3d predicted(f.location.kf_pred.back().x, f.location.kf_pred.back().y, 0.0);
            // This is the last level calc_match_range appended, so it reflects the loss count
            // after the line's last update.
            const int level = f.match_range_level.back();
            if (level < 0 || static_cast<size_t>(level) >= m_tracking_image_match_range_list.size() ||
                m_tracking_image_match_range_list[level].empty()) {
                cost.push_back(-1.0);
                continue;
            }
            // A single gate from the end of the level's row bounds both the x and the y offset,
            // each strictly.
            const double gate = m_tracking_image_match_range_list[level].back();
            const bool admitted = f.source.back() == detection.source && gate > std::fabs(predicted.x - point.x) &&
                                  gate > std::fabs(predicted.y - point.y);
            if (!admitted) {
                cost.push_back(-1.0);
                continue;
            }
            double c = sigmoid_deformed(get_distance(predicted, point), m_distance_cost_sigmoid_factor);
            // Lines with few valid updates cost more: 1.25 - 0.25 × valid adds 1.25 at 0, 0.75 at
            // 2, 0.25 at 4 and nothing from 5 on.
            if (line.BASE.length.valid <= 4) {
                c += 1.25 - 0.25 * line.BASE.length.valid;
            }
            cost.push_back(c);
        }
    }
    return true;
}

void TrackingImage::track(TrackingImageVector& tracking_line, const FilteredVector& /*filtered_result*/,
                          const std::vector<double>& /*cost*/) const {
    // Surviving lines are moved in order into a new vector that is then swapped in. Kept lines
    // keep their relative order, and the moved-from originals go with the old storage. The
    // detections and costs are not read.
    TrackingImageVector kept;
    kept.reserve(tracking_line.size());
    for (obj_trackingImage_result_t& line : tracking_line) {
        if (!tracking_line_is_invalid(line)) {
            kept.push_back(std::move(line));
        }
    }
    tracking_line.swap(kept);
}

// Only the last tracking type is judged. A matched line (1) goes when its latest stable confidence
// is below tracking_loss_conf_threshold. A lost line (2) goes once loss_target_cnt reaches
// tracking_loss_count_threshold. A new line (0), any other type and a line with no type yet are
// kept.
bool TrackingImage::tracking_line_is_invalid(const obj_trackingImage_result_t& line) const {
    const std::vector<int>& types = line.FEATURE.tracking_type;
    if (types.empty()) {
        return false;
    }
    switch (types.back()) {
    case 1:
        return !line.FEATURE.conf.stable.empty() && line.FEATURE.conf.stable.back() < m_tracking_loss_conf_threshold;
    case 2:
        return line.FEATURE.loss_target_cnt >= m_tracking_loss_count_threshold;
    default:
        return false;
    }
}

// The id comes from m_new_item, and the appear time from the numbers stored by the last
// update_timestamp. Lengths start at 0, and label is only read.
obj_trackingImage_result_t TrackingImage::init_tracking_line(int& label) const {
    obj_trackingImage_result_t line;  // every event history is a new, separately owned list
    line.BASE.id = m_new_item;
    line.BASE.label = label;
    line.BASE.length.total = 0;
    line.BASE.length.valid = 0;
    line.BASE.appear_time.kdu_1_sequence = m_kdu_1_sequence;
    line.BASE.appear_time.kdu_2_sequence = m_kdu_2_sequence;
    line.EVENT.POST_PROCESS.enable = true;
    return line;
}

// Appends the detection to each history, then moves the Kalman state by the line's last tracking
// type. The caller sets that type before this call.
void TrackingImage::update_tracking_line(obj_trackingImage_result_t& line,
                                         const obj_extract_data_t& detection) const {
    obj_trackingImage_feature_t& f = line.FEATURE;
    line.BASE.hash.push_back(detection.hash);
    f.box.push_back(detection.box);
    f.prob.push_back(detection.prob);
    f.location.image.push_back(detection.image_location);
    f.source.push_back(detection.source);
    ++line.BASE.length.total;

    const cv::Point2d point = image_point(detection);
    const int type = f.tracking_type.empty() ? 0 : f.tracking_type.back();
    // A new line gets a fresh filter seeded at the detection, with the detection as both its
    // corrected and its predicted point.
    if (type == 0) {
        ++line.BASE.length.valid;
        f.loss_target_cnt = 0;
        f.kalman_filter = std::make_shared<KalmanFilter>(m_configKalmanFilter, point);
        f.location.kf_corr.push_back(point);
        f.location.kf_pred.push_back(point);
    } else if (type == 1 || type == 2) {
        // A matched or lost line without a filter is seeded here at the detection, so correct and
        // predict have a state.
        if (!f.kalman_filter) {
            f.kalman_filter = std::make_shared<KalmanFilter>(m_configKalmanFilter, point);
        }
        if (type == 1) {
            ++line.BASE.length.valid;
            f.loss_target_cnt = 0;
            f.location.kf_corr.push_back(f.kalman_filter->correct(detection.image_location));
        } else {
            ++f.loss_target_cnt;
            // A lost line has no measurement. Its corrected point repeats the last prediction, or
            // the detection when there is none, and the loss count that calc_match_range reads
            // grows.
            f.location.kf_corr.push_back(f.location.kf_pred.empty() ? point : f.location.kf_pred.back());
        }
        // Each matched or lost update ends with one prediction, which match uses as the next
        // reference point.
        const std::vector<double> predicted = f.kalman_filter->predict();
        f.location.kf_pred.emplace_back(predicted[0], predicted[1]);
    }
    // calc_conf runs after valid was incremented, so the first valid update sees valid == 1.
    calc_conf(line, detection.conf);
    calc_match_range(line);
}

void TrackingImage::calc_match_range(obj_trackingImage_result_t& line) {
    tracking_append_match_range(line.FEATURE.match_range_level, line.FEATURE.loss_target_cnt);
}

// scale ramps from tracking_conf_scale_init to 1 over tracking_conf_scale_count valid updates.
// Example with init 0.5 and count 5: valid 1 gives 0.5, valid 2 gives 0.5 + 0.5 / 5 × 2 = 0.7,
// valid 3 gives 0.7 + 0.3 / 5 × 3 = 0.88, and valid 5 or more gives 1.0. stable is derived from
// the whole val history.
void TrackingImage::calc_conf(obj_trackingImage_result_t& line, double match_conf) const {
    obj_tracking_conf_t& c = line.FEATURE.conf;
    const int valid = line.BASE.length.valid;
    double scale = 1.0;
    if (c.scale.empty() || valid == 1) {
        scale = m_tracking_conf_scale_init;
    } else if (valid >= m_tracking_conf_scale_count) {
        scale = 1.0;
    } else {
        const double previous = c.scale.back();
        scale = previous + (1.0 - previous) / m_tracking_conf_scale_count * valid;
    }
    c.scale.push_back(scale);
    c.val.push_back(scale * match_conf);
    c.stable.push_back(tracking_stable_confidence(c.val));
}

// Both trackers call tracking_sigmoid_deformed, so both score distance the same way.
double TrackingImage::sigmoid_deformed(double diff, double k) {
    return tracking_sigmoid_deformed(diff, k);
}
