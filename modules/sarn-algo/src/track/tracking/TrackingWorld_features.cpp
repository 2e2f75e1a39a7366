// World tracker: the height, confidence and speed histories of a line, and the lines
// reduced to their last entries.

#include <cmath>

#include "core/numcpp_wrapper.h"
#include "core/utils.h"
#include "track/tracking/TrackingWorld.h"
#include "track/tracking/tracking_rules.h"

namespace {

// Counts and edges of a histogram of all values.
std::pair<nc::NdArray<uint32_t>, nc::NdArray<double>> histogram_of(const std::vector<double>& values, uint32_t bins,
                                                                   double start, double end) {
    // Returns the counts in first and the bins + 1 edges in second, as the callers index them:
    // edge i + 1 is the upper edge of bin i.
    return nc_histogram(nc::NdArray<double>(values), bins, start, end);
}

}  // namespace

// Mean of the upper edges of the fullest bins.
double fullest_bins_upper_edge(const std::vector<double>& values, uint32_t bins, double start, double end) {
    // Finds the largest count. Several bins can share it, and all of them are averaged below.
    const auto hist = histogram_of(values, bins, start, end);
    uint32_t most = 0;
    for (uint32_t i = 0; i < hist.first.size(); ++i) {
        most = std::max(most, hist.first[i]);
    }
    nc::NdArray<bool> fullest(1, hist.first.size());
    for (uint32_t i = 0; i < hist.first.size(); ++i) {
        fullest[i] = hist.first[i] == most;
    }
    // Indices of every fullest bin. Example: 40 bins over [0, 200] are 5 wide, so if bins 34 and
    // 35 both hold the largest count, their upper edges 175 and 180 give 177.5.
    const nc::NdArray<uint32_t> at = nc_where_1d(fullest);
    double sum = 0.0;
    for (uint32_t k = 0; k < at.size(); ++k) {
        sum += hist.second[at[k] + 1];
    }
    // This guards only a histogram with no bins, since with at least one bin some bin always
    // equals the maximum.
    return at.size() > 0 ? sum / at.size() : 0.0;
}

namespace {

// Per-axis mean of the last `window` points (all of them while there are fewer).
cv::Point3d last_mean(const std::vector<cv::Point3d>& points, int window) {
    // Splits the points into per-axis series because get_vector_last_mean_value works on one
    // series of doubles.
    std::vector<double> x, y, z;
    for (const cv::Point3d& p : points) {
        x.push_back(p.x);
        y.push_back(p.y);
        z.push_back(p.z);
    }
    return {get_vector_last_mean_value(x, window), get_vector_last_mean_value(y, window),
            get_vector_last_mean_value(z, window)};
}

template <typename T>
void keep_last(const std::vector<T>& from, std::vector<T>& to) {
    // Clears first, so an empty source leaves an empty target rather than stale entries.
    to.clear();
    if (!from.empty()) {
        to.push_back(from.back());
    }
}

void keep_last_heights(const obj_tracking_height_t& from, obj_tracking_height_t& to) {
    keep_last(from.raw, to.raw);
    keep_last(from.val, to.val);
    keep_last(from.stable, to.stable);
}

}  // namespace

void TrackingWorld::calc_height(obj_tracking_result_t& line, double& height) const {
    obj_tracking_height_t& h = line.FEATURE.height;
    // Appends this frame's raw height, the mean of the last m_height_mean_point raw heights as
    // val, and a stable height. The three histories therefore grow together by one entry per call.
    h.raw.push_back(height);
    h.val.push_back(get_vector_last_mean_value(h.raw, m_height_mean_point));
    const std::vector<int>& types = line.FEATURE.tracking_type;
    // The stable height is frozen (the last value repeated) when the line has no tracking type yet
    // or its last type is 2, but only once a first stable value exists. The first call always
    // computes one.
    if ((types.empty() || types.back() == 2) && !h.stable.empty()) {
        h.stable.push_back(h.stable.back());
        return;
    }
    // Takes the fullest 5-wide bin of the smoothed heights over [0, 200], so brief outliers do not
    // move the stable height; smoothed heights outside that range are not counted.
    h.stable.push_back(fullest_bins_upper_edge(h.val, 40, 0.0, 200.0));
}

void TrackingWorld::calc_conf(obj_tracking_result_t& line, double& conf) const {
    obj_tracking_conf_t& c = line.FEATURE.conf;
    const int valid = line.BASE.length.valid;
    double scale = 1.0;
    // On a line's first valid frame, the scale comes from its latest smoothed height: 0.3 below
    // the minimum, 1.0 from the maximum, linear between. Example: min 100, max 160 and height 130
    // give 1 + 0.7 * (-30) / 60 = 0.65.
    if (valid == 1) {
        const double h = line.FEATURE.height.val.empty() ? 0.0 : line.FEATURE.height.val.back();
        const double h_min = m_tracking_conf_scale_height_min;
        const double h_max = m_tracking_conf_scale_height_max;
        if (h < h_min) {
            scale = 0.3;
        } else if (h >= h_max) {
            scale = 1.0;
        } else {
            scale = 1.0 + 0.7 * (h - h_max) / (h_max - h_min);
        }
    } else if (valid > 1 && valid < m_tracking_conf_scale_count) {
        const double previous = c.scale.empty() ? 0.0 : c.scale.back();
        scale = previous + (1.0 - previous) / m_tracking_conf_scale_count * valid;
    }
    // scale, val and stable each grow by one entry per call, and the stable value is taken over
    // the whole scaled history.
    c.scale.push_back(scale);
    c.val.push_back(scale * conf);
    c.stable.push_back(tracking_stable_confidence(c.val));
}

void TrackingWorld::calc_speed(obj_tracking_result_t& line) const {
    obj_tracking_feature_t& f = line.FEATURE;
    const std::vector<cv::Point2d>& corr = f.location.kf_corr;
    const std::vector<double>& heights = f.height.val;
    // Needs at least one corrected location and one smoothed height. The last two entries of each
    // are read as this frame and the one before, so both histories must already hold this frame's
    // values.
    const cv::Point3d current(corr.back().x, corr.back().y, heights.back());
    cv::Point3d previous = current;
    // On a line's first frame, or with fewer than two entries, previous equals current and the raw
    // speed is zero.
    if (line.BASE.length.total != 1 && corr.size() >= 2 && heights.size() >= 2) {
        previous = cv::Point3d(corr[corr.size() - 2].x, corr[corr.size() - 2].y, heights[heights.size() - 2]);
    }
    // Per-frame displacement times fps gives a speed per second.
    f.speed.raw.push_back((current - previous) * static_cast<double>(m_fps));

    cv::Point3d mean = last_mean(f.speed.raw, m_speed_mean_point);
    // Divides by the sequence steps this frame covered, as set by update_timestamp: the source
    // sensor's ratio, or for any other source both ratios minus one. Example: ratios 3 and 1 give
    // 3 for source 1 and 3 for a combined source.
    const int source = f.source.empty() ? 0 : f.source.back();
    const int ratio = source == 1   ? m_kdu_1_speed_ratio
                      : source == 2 ? m_kdu_2_speed_ratio
                                    : m_kdu_1_speed_ratio + m_kdu_2_speed_ratio - 1;
    mean = mean / static_cast<double>(ratio);

    const cv::Point3d abs_speed(m_escalator_direction * mean.x, mean.y, mean.z);
    f.speed.abs.push_back(abs_speed);
    cv::Point3d rel = abs_speed;
    // Where the escalator part times x is negative, the escalator's own speed in its direction is
    // taken off the x speed.
    if (m_escalator_part * current.x < 0) {
        rel.x -= m_escalator_direction * m_escalator_speed;
    }
    // x speeds smaller in size than the hysteresis threshold count as zero, so jitter does not
    // accumulate in rel_int.
    if (m_speed_hysteresis_threshold > std::fabs(rel.x)) {
        rel.x = 0.0;
    }
    f.speed.rel.push_back(rel);

    double distance = 0.0;
    // Only points with part times x below m_speed_int_start_location add to the integral, and
    // ratio / fps turns the speed back into the displacement over the frames covered. Example:
    // rel.x -0.4, ratio 2 and fps 20 give -0.04.
    if (m_escalator_part * current.x < m_speed_int_start_location) {
        distance = ratio * rel.x / m_fps;
    }
    if (!f.speed.rel_int.empty()) {
        distance += f.speed.rel_int.back();
    }
    // The running total is held at or below 0. Positive movement after a negative total can bring
    // it back up, but never past 0.
    if (distance > 0.0) {
        distance = 0.0;
    }
    f.speed.rel_int.push_back(distance);
}

void TrackingWorld::specific(const std::vector<obj_tracking_result_t>& tracking_lines,
                             std::vector<obj_tracking_result_t>& out_lines, std::string type) {
    // out_lines is rebuilt from scratch, and each copy starts from new_tracking_line_record so its
    // event histories are its own.
    out_lines.clear();
    for (const obj_tracking_result_t& line : tracking_lines) {
        obj_tracking_result_t r = new_tracking_line_record();
        r.EVENT.POST_PROCESS.enable = line.EVENT.POST_PROCESS.enable;
        r.BASE.id = line.BASE.id;
        r.BASE.label = line.BASE.label;
        r.BASE.length = line.BASE.length;
        r.BASE.appear_time = line.BASE.appear_time;
        r.BASE.loss_time = line.BASE.loss_time;
        keep_last(line.BASE.hash, r.BASE.hash);
        const obj_tracking_feature_t& f = line.FEATURE;
        obj_tracking_feature_t& o = r.FEATURE;
        keep_last(f.box, o.box);
        keep_last(f.prob, o.prob);
        keep_last(f.iou, o.iou);
        keep_last(f.conf.scale, o.conf.scale);
        keep_last(f.conf.val, o.conf.val);
        keep_last(f.conf.stable, o.conf.stable);
        keep_last(f.location.kf_corr, o.location.kf_corr);
        keep_last(f.location.kf_pred, o.location.kf_pred);
        keep_last(f.location.world_rel, o.location.world_rel);
        keep_last(f.location.world_abs, o.location.world_abs);
        keep_last(f.location.image, o.location.image);
        keep_last_heights(f.height, o.height);
        keep_last(f.speed.rel, o.speed.rel);
        keep_last(f.speed.abs, o.speed.abs);
        keep_last(f.speed.raw, o.speed.raw);
        // rel_int and the missing-frame count are copied whole, not reduced, unlike the histories
        // around them.
        o.speed.rel_int = f.speed.rel_int;
        keep_last(f.object_tracked, o.object_tracked);
        keep_last(f.source, o.source);
        keep_last(f.match_range_level, o.match_range_level);
        keep_last(f.tracking_type, o.tracking_type);
        keep_last(f.appearance, o.appearance);
        o.loss_target_cnt = f.loss_target_cnt;
        // For "head" the post-processed heights are reduced; for any other type, the line's own
        // feature heights are put in their place.
        if (type == "head") {
            keep_last_heights(line.EVENT.POST_PROCESS.height, r.EVENT.POST_PROCESS.height);
        } else {
            keep_last_heights(f.height, r.EVENT.POST_PROCESS.height);
        }
        out_lines.push_back(std::move(r));
    }
}

void TrackingWorld::tracking_recorder(const obj_tracking_result_t& /*line*/, int& /*timestamp*/,
                                      int& /*kdu_1_sequence*/, int& /*kdu_2_sequence*/) const {}

void TrackingWorld::get_tracking_recorder(int& timestamp, int& kdu_1_sequence, int& kdu_2_sequence,
                                          const std::vector<obj_tracking_result_t>& tracking_lines,
                                          std::vector<obj_tracking_result_t>& out_lines) const {
    for (const obj_tracking_result_t& line : tracking_lines) {
        tracking_recorder(line, timestamp, kdu_1_sequence, kdu_2_sequence);
    }
    // out_lines becomes a copy of the instance's stored result list, whatever tracking_lines
    // holds; the calls above change none of their arguments.
    out_lines = m_tracking_lines_result;
}
