// World tracker: configuration and gate table, the cost of object and line, the
// assignment, line creation, update and dropping.

#include "track/tracking/TrackingWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/utils.h"
#include "track/tracking/tracking_rules.h"
#include "utils/Tessan/config_read.h"
#include "utils/Tessan/utils_tessan.h"
#include "utils/common/KalmanFilter.h"

namespace {

// Builds, but does not throw, the exception for a refused value of the "Tracking" section; callers
// throw what it returns.
std::runtime_error refused(const std::string& key, const std::string& why) {
    return tracking_config_refused("Tracking", key, why);
}

}  // namespace

// A fresh line record with post-processing enabled. init_tracking_line starts every new world line
// from it.
obj_tracking_result_t new_tracking_line_record() {
    obj_tracking_result_t line;  // every event history is a new, separately owned list
    line.EVENT.POST_PROCESS.enable = true;
    return line;
}

// Every key of the "Tracking" section is read before any value is checked. The gate table is built
// only after all checks pass.
TrackingWorld::TrackingWorld(const Json::Value& config) {
    const Json::Value node = config_member(config, "Tracking");
    m_distance_cost_sigmoid_factor = config_double(node, "distance_cost_sigmoid_factor");
    m_appearance_cost_sigmoid_factor = config_double(node, "appearance_cost_sigmoid_factor");
    m_cost_weight = config_double(node, "cost_weight");
    m_tracking_conf_scale_count = config_int(node, "tracking_conf_scale_count");
    m_tracking_conf_scale_height_max = config_int(node, "tracking_conf_scale_height_max");
    m_tracking_conf_scale_height_min = config_int(node, "tracking_conf_scale_height_min");
    m_tracking_loss_length_init = config_int(node, "tracking_loss_length_init");
    m_tracking_loss_length_loss = config_int(node, "tracking_loss_length_loss");
    m_tracking_loss_conf_threshold_tracked = config_double(node, "tracking_loss_conf_threshold_tracked");
    m_tracking_loss_conf_threshold_loss = config_double(node, "tracking_loss_conf_threshold_loss");
    const std::vector<double> min_threshold = config_double_array(node, "tracking_world_distance_min_threshold");
    const std::vector<double> max_threshold = config_double_array(node, "tracking_world_distance_max_threshold");
    m_fps = config_int(node, "fps");
    m_escalator_speed = config_int(node, "escalator_speed");
    m_escalator_direction = config_int(node, "escalator_direction");
    m_escalator_part = config_int(node, "escalator_part");
    m_height_mean_point = config_int(node, "height_mean_point");
    m_speed_mean_point = config_int(node, "speed_mean_point");
    m_speed_int_start_location = config_int(node, "speed_int_start_location");
    m_speed_hysteresis_threshold = config_int(node, "speed_hysteresis_threshold");
    m_configKalmanFilter = config_member(node, "KalmanFilter");
    kalman_filter_node_check(m_configKalmanFilter);
    m_tracking_clear_delta_sq = config_int(node, "tracking_clear_delta_sq");

    // Values the tracker cannot work with: the gate table divides by L - 1 and is
    // indexed by x, y and z; the windows average at least one value.
    if (m_tracking_loss_length_loss < 2) {
        throw refused("tracking_loss_length_loss", "must be at least 2");
    }
    if (m_tracking_loss_length_loss > kTrackingMaxLossCount) {
        throw refused("tracking_loss_length_loss", "must be at most " + std::to_string(kTrackingMaxLossCount));
    }
    if (min_threshold.size() < 3) {
        throw refused("tracking_world_distance_min_threshold", "needs three entries (x, y, z)");
    }
    if (max_threshold.size() < min_threshold.size()) {
        throw refused("tracking_world_distance_max_threshold", "shorter than the minimum array");
    }
    if (m_height_mean_point < 1) {
        throw refused("height_mean_point", "must be at least 1");
    }
    if (m_speed_mean_point < 1) {
        throw refused("speed_mean_point", "must be at least 1");
    }

    m_tracking_world_match_range_list =
        tracking_gate_table(min_threshold, max_threshold, m_tracking_loss_length_loss);
    // The result cache starts empty; FreeCache empties it again.
    m_tracking_lines_result.clear();
}

double TrackingWorld::sigmoid_deformed(double x, double k) {
    return tracking_sigmoid_deformed(x, k);
}

// Scores every object against every line, object by object. It keeps a copy of the objects, which
// track_v2 indexes by each pair's first index, so match_v2 must run before track_v2 for the same
// frame. Each object-line pair pushes exactly one entry, so cost holds objects × lines values.
void TrackingWorld::match_v2(const std::vector<obj_tracking_result_t>& tracking_lines,
                             const std::vector<obj_extract_data_t>& filtered_result, std::vector<double>& cost,
                             obj_tracking_cost_specific_t& /*cost_specific*/) {
    m_filtered_result = filtered_result;
    cost.clear();
    for (const obj_extract_data_t& object : m_filtered_result) {
        const cv::Point3d& p = object.world_relative_location;
        for (const obj_tracking_result_t& line : tracking_lines) {
            const obj_tracking_feature_t& f = line.FEATURE;
            if (f.location.kf_pred.empty() || f.height.val.empty() || f.appearance.empty() ||
                f.match_range_level.empty() || f.match_range_level.back() < 0 ||
                static_cast<size_t>(f.match_range_level.back()) >= m_tracking_world_match_range_list.size()) {
                // A line this tracker did not build has no reference point.
                cost.push_back(-1.0);
                continue;
            }
            // The reference is the last Kalman prediction in the plane, with the last height.val
            // entry as z. It is compared with the object's world-relative location.
            const cv::Point3d reference(f.location.kf_pred.back().x, f.location.kf_pred.back().y, f.height.val.back());
            const double s_d = sigmoid_deformed(get_distance(reference, p), m_distance_cost_sigmoid_factor);
            const std::vector<cv::Mat>& appearance = f.appearance.back();
            // The appearance distance is divided by the number of appearance matrices times √2
            // before the sigmoid. For example, a raw distance of 2.83 over two matrices gives 2.83
            // / 2.83 = 1.
            const double a = get_distance(appearance, object.appearance) /
                             (static_cast<double>(appearance.size()) * std::sqrt(2.0));
            const double s_a = sigmoid_deformed(a, m_appearance_cost_sigmoid_factor);
            const std::vector<double>& gate = m_tracking_world_match_range_list[f.match_range_level.back()];
            // Each axis must be strictly inside its own gate entry, from the row chosen by the
            // line's last match-range level.
            const bool admitted = std::fabs(reference.x - p.x) < gate[0] && std::fabs(reference.y - p.y) < gate[1] &&
                                  std::fabs(reference.z - p.z) < gate[2];
            if (!admitted) {
                cost.push_back(-1.0);
                continue;
            }
            // A weighted blend, then the short-line term. Example: cost_weight 0.7, s_d 0.2 and
            // s_a 0.6 give 0.14 + 0.18 = 0.32. With valid 2 the line adds 1.25 - 0.5 = 0.75, for
            // 1.07. From valid 5 on nothing is added.
            double c = m_cost_weight * s_d + (1.0 - m_cost_weight) * s_a;
            if (line.BASE.length.valid <= 4) {
                c += 1.25 - 0.25 * line.BASE.length.valid;
            }
            cost.push_back(c);
        }
    }
}

// Turns greedy_match pairs into updates. Both indices set means a match, only a line index means a
// line left without an object, and only an object index means a new line. New lines are appended,
// so the line indices of later pairs still name the lines that were scored.
void TrackingWorld::track_v2(const std::vector<double>& cost, int timestamp, int kdu_1_sequence, int kdu_2_sequence,
                             std::vector<obj_tracking_result_t>& tracking_lines,
                             std::vector<obj_tracking_result_t>& /*tracking_lines_specific*/) {
    const std::vector<match_pair_t> pairs = greedy_match(static_cast<int>(m_filtered_result.size()),
                                                         static_cast<int>(tracking_lines.size()), cost);
    for (const match_pair_t& pair : pairs) {
        if (pair.first >= 0 && pair.second >= 0) {
            obj_tracking_result_t& line = tracking_lines[pair.second];
            // object_tracked gets an entry if it has none, and then its last entry is set, so a
            // matched line always ends with 1.
            if (line.FEATURE.object_tracked.empty()) {
                line.FEATURE.object_tracked.push_back(1);
            }
            line.FEATURE.object_tracked.back() = 1;
            // The type is pushed before update_tracking_line because that method branches on the
            // last type.
            line.FEATURE.tracking_type.push_back(1);
            update_tracking_line(line, m_filtered_result[pair.first]);
        } else if (pair.second >= 0) {
            obj_tracking_result_t& line = tracking_lines[pair.second];
            const obj_tracking_feature_t& f = line.FEATURE;
            // A lost line is updated with a record copied from its own last values, so every
            // history still grows by one entry per frame. Fields whose history is empty keep the
            // record's defaults.
            obj_extract_data_t record;
            if (!f.box.empty()) record.box = f.box.back();
            if (!f.prob.empty()) record.prob = f.prob.back();
            if (!f.iou.empty()) record.iou = f.iou.back();
            if (!f.rect.empty()) record.rect = f.rect.back();
            if (!f.appearance.empty()) record.appearance = f.appearance.back();
            if (!f.source.empty()) record.source = f.source.back();
            if (!f.box_KDU1.empty()) record.box_KDU1 = f.box_KDU1.back();
            if (!f.box_KDU2.empty()) record.box_KDU2 = f.box_KDU2.back();
            if (!f.location.image.empty()) record.location_image = f.location.image.back();
            if (!f.location.world_abs.empty()) record.world_absolute_location = f.location.world_abs.back();
            if (!f.location.world_rel.empty()) record.world_relative_location = f.location.world_rel.back();
            record.hash.clear();
            // With no hash and conf 0, calc_conf receives zero match confidence for this frame.
            record.conf = 0.0;
            line.FEATURE.tracking_type.push_back(2);
            update_tracking_line(line, record);
        } else if (pair.first >= 0) {
            const obj_extract_data_t& object = m_filtered_result[pair.first];
            // The new line's id is m_new_item before the increment below, so ids follow the order
            // in which lines are created.
            obj_tracking_result_t line = init_tracking_line(object.label, kdu_1_sequence, kdu_2_sequence);
            line.FEATURE.tracking_type.push_back(0);
            line.FEATURE.object_tracked.push_back(1);
            update_tracking_line(line, object);
            tracking_lines.push_back(std::move(line));
            ++m_new_item;
        }
    }
    // Invalid lines are handed to tracking_recorder with this frame's time and sequence numbers
    // before they are dropped. Kept lines keep their order.
    std::vector<obj_tracking_result_t> kept;
    kept.reserve(tracking_lines.size());
    for (obj_tracking_result_t& line : tracking_lines) {
        if (tracking_line_is_invalid(line)) {
            tracking_recorder(line, timestamp, kdu_1_sequence, kdu_2_sequence);
            continue;
        }
        kept.push_back(std::move(line));
    }
    tracking_lines.swap(kept);
}

// Unlike TrackingImage, a line with no type, or with a type other than 0, 1 or 2, is dropped. A
// missing stable confidence counts as 0.0, so a matched or lost line without one fails any
// positive threshold.
bool TrackingWorld::tracking_line_is_invalid(const obj_tracking_result_t& line) const {
    const std::vector<int>& types = line.FEATURE.tracking_type;
    if (types.empty()) {
        return true;
    }
    const double stable = line.FEATURE.conf.stable.empty() ? 0.0 : line.FEATURE.conf.stable.back();
    switch (types.back()) {
    case 0:
        return false;
    case 1:
        return stable < m_tracking_loss_conf_threshold_tracked;
    case 2: {
        // A lost line goes if any of three tests holds: too few valid updates, a stable confidence
        // under the loss threshold, or tracking_loss_length_loss losses since its last valid
        // update. The printf reports all three for every lost line checked.
        const bool too_short = line.BASE.length.valid < m_tracking_loss_length_init;
        const bool conf_invalid = stable < m_tracking_loss_conf_threshold_loss;
        const bool loss_invalid = line.FEATURE.loss_target_cnt >= m_tracking_loss_length_loss;
        printf("object id:%d, tracking_line_too_short:%d, stable_conf_invalid:%d, loss_target_cnt_invalid:%d\n",
               line.BASE.id, too_short ? 1 : 0, conf_invalid ? 1 : 0, loss_invalid ? 1 : 0);
        return too_short || conf_invalid || loss_invalid;
    }
    default:
        return true;
    }
}

// Only the base is set here; the histories stay empty until update_tracking_line. loss_time is
// reset to a default-constructed value.
obj_tracking_result_t TrackingWorld::init_tracking_line(int label, int& kdu_1_sequence, int& kdu_2_sequence) const {
    obj_tracking_result_t line = new_tracking_line_record();
    line.BASE.id = m_new_item;
    line.BASE.label = label;
    line.BASE.length.total = 0;
    line.BASE.length.valid = 0;
    line.BASE.appear_time.kdu_1_sequence = kdu_1_sequence;
    line.BASE.appear_time.kdu_2_sequence = kdu_2_sequence;
    line.BASE.loss_time = obj_tracking_time_t();
    return line;
}

// Appends one entry to each history, then updates the Kalman state by the last tracking type.
void TrackingWorld::update_tracking_line(obj_tracking_result_t& line, const obj_extract_data_t& record) {
    obj_tracking_feature_t& f = line.FEATURE;
    line.BASE.hash.push_back(record.hash);
    f.box.push_back(record.box);
    f.prob.push_back(record.prob);
    f.rect.push_back(record.rect);
    f.iou.push_back(record.iou);
    f.appearance.push_back(record.appearance);
    f.location.world_abs.push_back(record.world_absolute_location);
    f.location.world_rel.push_back(record.world_relative_location);
    f.location.image.push_back(record.location_image);
    f.box_KDU1.push_back(record.box_KDU1);
    f.box_KDU2.push_back(record.box_KDU2);
    f.source.push_back(record.source);
    ++line.BASE.length.total;

    const cv::Point2d position(record.world_relative_location.x, record.world_relative_location.y);
    const int type = f.tracking_type.empty() ? 0 : f.tracking_type.back();
    // A new line, or any line without a filter, is seeded at its world-relative x and y and
    // counted as a valid update. This keeps kf_pred non-empty whenever a filter exists, which the
    // lost branch relies on when it reads kf_pred.back().
    if (type == 0 || !f.kalman_filter) {
        ++line.BASE.length.valid;
        f.loss_target_cnt = 0;
        f.kalman_filter = std::make_shared<KalmanFilter>(m_configKalmanFilter, position);
        f.location.kf_corr.push_back(position);
        f.location.kf_pred.push_back(position);
    } else if (type == 1) {
        ++line.BASE.length.valid;
        f.loss_target_cnt = 0;
        f.location.kf_corr.push_back(f.kalman_filter->correct(record.world_relative_location));
        const std::vector<double> predicted = f.kalman_filter->predict();
        f.location.kf_pred.emplace_back(predicted[0], predicted[1]);
    } else {
        ++f.loss_target_cnt;
        f.location.kf_corr.push_back(f.location.kf_pred.back());
        const std::vector<double> predicted = f.kalman_filter->predict();
        f.location.kf_pred.emplace_back(predicted[0], predicted[1]);
    }
    // Height, confidence, speed and match range are updated in that order after the Kalman step.
    // The match range reads the loss count set above.
    double height = record.world_relative_location.z;
    double conf = record.conf;
    calc_height(line, height);
    calc_conf(line, conf);
    calc_speed(line);
    calc_match_range(line);
}

void TrackingWorld::calc_match_range(obj_tracking_result_t& line) {
    tracking_append_match_range(line.FEATURE.match_range_level, line.FEATURE.loss_target_cnt);
}

void TrackingWorld::update_timestamp(std::vector<obj_tracking_result_t>& tracking_lines, int& kdu_1_sequence,
                                     int& kdu_2_sequence) {
    if (m_init_timestamp) {
        // The sequence differences are taken in 64 bits, so two far-apart int values do not
        // overflow the subtraction.
        const int64_t d1 = static_cast<int64_t>(kdu_1_sequence) - m_kdu_1_sequence;
        const int64_t d2 = static_cast<int64_t>(kdu_2_sequence) - m_kdu_2_sequence;
        // Example: previous 100 and 200, now 102 and 201, tracking_clear_delta_sq 5. max(2, 1) = 2
        // does not clear, and the ratios become 2 and 1. A jump above the limit instead clears
        // every line and sets the first ratio back to 1.
        if (std::max(d1, d2) > m_tracking_clear_delta_sq) {
            tracking_lines.clear();
            m_kdu_1_speed_ratio = 1;
        } else {
            // A sensor whose number did not advance (the same frame again, or a number
            // that went back) keeps its ratio: no ratio is 0 or below, so no speed is
            // divided by 0 nor turned round.
            if (d1 > 0) {
                m_kdu_1_speed_ratio = static_cast<int>(d1);
            }
            if (d2 > 0) {
                m_kdu_2_speed_ratio = static_cast<int>(d2);
            }
        }
    }
    // The numbers are stored on every call, so the next difference is taken from this frame.
    m_init_timestamp = true;
    m_kdu_1_sequence = kdu_1_sequence;
    m_kdu_2_sequence = kdu_2_sequence;
}

// Empties the result cache and the copy of the last objects. A track_v2 called after this without
// a new match_v2 sees no objects.
void TrackingWorld::FreeCache() {
    m_tracking_lines_result.clear();
    m_filtered_result.clear();
}
