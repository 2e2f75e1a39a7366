/*
 * Implements the per-bin count cache of HistogramHistory and the per-record rules of ObjMeta that
 * read it. HistogramHistory keeps counts for a prefix of its entries: histogram() bins whatever
 * was appended since the last call with the same layout, rebuilds everything when the layout
 * changes, and pop_back and clear keep that prefix consistent. set_stable_height and
 * set_confidence_stable take the busiest bins of the Kalman height and confidence histories, store
 * the result and append it to their own histories. The scale, gate and validity helpers are plain
 * functions of a record's fields and a status. The printing helpers write a record's values and
 * history lengths to the library log.
 */
#include "core/ObjMeta.h"

#include <algorithm>

#include "core/NdArray.h"
#include "core/TrackLog.h"

// ---------------------------------------------------------------------------
// HistogramHistory

void HistogramHistory::pop_back() {
    // Nothing to remove; an empty history also has nothing counted.
    if (m_values.empty()) {
        return;
    }
    // Counted entries always form a prefix of m_values, so the last entry is in m_counts only when
    // every entry is counted; otherwise it lies in the uncounted tail and is just dropped. Without
    // this step a popped value would stay in its bin and the counts would no longer match the
    // entries.
    if (m_counted == m_values.size()) {
        const long bin = bin_of(m_values.back());
        if (bin >= 0) {
            --m_counts[static_cast<size_t>(bin)];
        }
        --m_counted;
    }
    m_values.pop_back();
}

// Keeps the layout and edges but zeroes every bin, so the next histogram() call with the same
// layout counts new entries from scratch without rebuilding the edges.
void HistogramHistory::clear() {
    m_values.clear();
    m_counts.assign(m_counts.size(), 0);
    m_counted = 0;
}

long HistogramHistory::bin_of(double value) const {
    // The same assignment as nc::histogram: bin i holds edge[i] <= v < edge[i + 1],
    // the last bin also v equal to the last edge, anything else (NaN included) none.
    if (m_edges.size() < 2 || !(value >= m_edges.front()) || value > m_edges.back()) {
        // -1 tells callers to leave the value uncounted; it is also the answer before any layout
        // has been built.
        return -1;
    }
    if (value == m_edges.back()) {
        return static_cast<long>(m_edges.size()) - 2;
    }
    // With edges 0, 20, ..., 200, value 45 makes upper_bound point at 60 (index 3), giving bin 2;
    // value 20 lands in bin 1 because a lower edge belongs to its bin; 200 took the branch above
    // and lands in bin 9.
    auto it = std::upper_bound(m_edges.begin(), m_edges.end(), value);
    return static_cast<long>(it - m_edges.begin()) - 1;
}

const std::vector<uint32_t>& HistogramHistory::histogram(uint32_t bins, double range_start, double range_end,
                                                          std::vector<double>* out_edges) const {
    // The const method updates the mutable cache. Layouts are compared by exact equality, so only
    // identical bins and range reuse the counts, and the first call always builds because m_edges
    // starts empty. For 10 bins over 0..200 linspace gives the 11 edges 0, 20, ..., 200.
    if (m_edges.empty() || bins != m_bins || range_start != m_range_start || range_end != m_range_end) {
        m_bins = bins;
        m_range_start = range_start;
        m_range_end = range_end;
        m_edges = nc::linspace(range_start, range_end, bins + 1u, true).toStlVector();
        m_counts.assign(bins, 0);
        m_counted = 0;
    }
    // Only entries from m_counted on are binned, so each entry is counted once per layout;
    // out-of-range values still advance m_counted.
    for (; m_counted < m_values.size(); ++m_counted) {
        const long bin = bin_of(m_values[m_counted]);
        if (bin >= 0) {
            ++m_counts[static_cast<size_t>(bin)];
        }
    }
    if (out_edges != nullptr) {
        *out_edges = m_edges;
    }
    // The reference points into this object's cache; its contents change with later histogram,
    // pop_back or clear calls.
    return m_counts;
}

// ---------------------------------------------------------------------------
// ObjMeta

ObjMeta::ObjMeta()
    : m_falldown_confidence_history(std::make_shared<std::vector<double>>()),
      m_falldown_average_confidence_history(std::make_shared<std::vector<double>>()),
      m_retrograde_single_absolute_speed(std::make_shared<std::vector<double>>()),
      m_retrograde_smooth_absolute_speed(std::make_shared<std::vector<double>>()),
      m_kdu1_image_location_history(std::make_shared<std::vector<cv::Point3i>>()),
      m_kdu2_image_location_history(std::make_shared<std::vector<cv::Point3i>>()),
      m_kalman_location_history(std::make_shared<std::vector<cv::Point3d>>()),
      m_merged_absolute_location_history(std::make_shared<std::vector<cv::Point3d>>()),
      m_merged_relative_location_history(std::make_shared<std::vector<cv::Point3d>>()),
      m_height_history(std::make_shared<std::vector<double>>()),
      m_corrected_height_history(std::make_shared<std::vector<double>>()),
      m_kalman_height_history(std::make_shared<HistogramHistory>()),
      m_stable_height_history(std::make_shared<std::vector<double>>()),
      m_height_variation_history(std::make_shared<std::vector<double>>()),
      m_smooth_height_variation_history(std::make_shared<std::vector<double>>()),
      m_average_smooth_height_variation_history(std::make_shared<std::vector<double>>()),
      m_velocity_history(std::make_shared<std::vector<cv::Point2d>>()),
      m_cnn_bb_history(std::make_shared<std::vector<inner_cnn_object_t>>()),
      m_kdu1_cnn_bb_history(std::make_shared<std::vector<inner_cnn_object_t>>()),
      m_kdu2_cnn_bb_history(std::make_shared<std::vector<inner_cnn_object_t>>()),
      m_body_iou_history(std::make_shared<std::vector<double>>()),
      m_prob_history(std::make_shared<std::vector<double>>()),
      m_confidence_history(std::make_shared<HistogramHistory>()),
      m_confidence_scale_history(std::make_shared<std::vector<double>>()),
      m_confidence_stable_history(std::make_shared<std::vector<double>>()),
      m_object_source_history(std::make_shared<std::vector<object_sourct_t>>()),
      m_track_match_distance_threshold_history(std::make_shared<std::vector<cv::Point3d>>()) {}

// ---------------------------------------------------------------------------
// Confidence scale, stable height and confidence, gates

double init_confidence_scale(const ObjMeta& in_object) {
    const double z = in_object.m_relative_location.z;
    if (z < 40) {
        return 0.3;
    }
    // The ramp joins both ends: z = 40 gives 1 + (-140) * 0.005 = 0.3, z = 100 gives 0.6 and z =
    // 180 would give 1.0.
    if (z < 180) {
        return 1 + (z - 180) * 0.005;
    }
    return 1.0;
}

double update_confidence_scale(int tracking_length, double last_threshold) {
    if (tracking_length == 0) {
        return last_threshold;
    }
    if (tracking_length < 5) {
        // Each length below 5 moves from last_threshold by fifths of the remaining gap: from 0.3
        // with length 2 this is 0.3 + 0.7 / 5 * 2 = 0.58.
        return last_threshold + (1 - last_threshold) / 5 * tracking_length;
    }
    return 1.0;
}

void set_stable_height(ObjMeta& in_object) {
    std::vector<double> edges;
    // Ten 20-wide bins over 0..200; edges[i + 1] below is the upper edge of bin i.
    const std::vector<uint32_t>& counts = in_object.m_kalman_height_history->histogram(10, 0, 200, &edges);
    const uint32_t max_count = *std::max_element(counts.begin(), counts.end());
    double sum = 0;
    int bins = 0;
    // Every bin holding the largest count is averaged: maxima in bins 3 and 4 give (80 + 100) / 2
    // = 90. With no entry in range all bins tie at zero, so the result is the mean of the ten
    // upper edges, 110.
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == max_count) {
            sum += edges[i + 1];
            ++bins;
        }
    }
    in_object.m_stable_height = sum / bins;
    in_object.m_stable_height_history->push_back(in_object.m_stable_height);
}

void set_confidence_stable(ObjMeta& in_object) {
    std::vector<double> edges;
    const std::vector<uint32_t>& counts = in_object.m_confidence_history->histogram(10, 0, 1, &edges);
    // The sort works on a copy because the loop below needs counts in bin order to find the edges;
    // the histogram always has ten bins, so both indices exist.
    std::vector<uint32_t> sorted(counts);
    std::sort(sorted.begin(), sorted.end());
    const uint32_t max_btn_1 = sorted[sorted.size() - 1];
    const uint32_t max_btn_2 = sorted[sorted.size() - 2];

    double sum_1 = 0;
    int bins_1 = 0;
    double sum_2 = 0;
    int bins_2 = 0;
    // When the two largest counts are equal, each tied bin enters both sums, so the blend below
    // still gives the plain mean of the tied upper edges.
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == max_btn_1) {
            sum_1 += edges[i + 1];
            ++bins_1;
        }
        if (counts[i] == max_btn_2) {
            sum_2 += edges[i + 1];
            ++bins_2;
        }
    }
    // The second-busiest bins join only when their count exceeds half the top count: 6 entries in
    // 0.7..0.8 and 4 in 0.8..0.9 give (0.8 + 0.9) / 2 = 0.85, while 6 and 3 give 0.8. An empty
    // history ties all bins at zero and yields 0.55.
    if (max_btn_2 > 0.5 * max_btn_1) {
        in_object.m_confidence_stable = (sum_1 + sum_2) / (bins_1 + bins_2);
    } else {
        in_object.m_confidence_stable = sum_1 / bins_1;
    }
    in_object.m_confidence_stable_history->push_back(in_object.m_confidence_stable);
}

void update_track_match_distance_threshold(ObjMeta& in_out_object, object_status_t object_status) {
    // Each miss widens the gate: a new object at (30, 20, 30) reaches (42, 24, 42) after two
    // misses, and only a new status sets it back.
    if (object_status == OBJECT_STATUS_NEW) {
        in_out_object.m_track_match_distance_threshold = cv::Point3d(30, 20, 30);
    } else if (object_status == OBJECT_STATUS_MISS) {
        in_out_object.m_track_match_distance_threshold += cv::Point3d(6, 2, 6);
    }
}

bool object_is_invalid(const ObjMeta& object, object_status_t object_status) {
    if (object_status == OBJECT_STATUS_TRACK) {
        return object.m_confidence_stable < 0.4;
    }
    if (object_status == OBJECT_STATUS_MISS) {
        // A missed line is dropped once m_lost_count reaches 5, whatever its confidence.
        return object.m_confidence_stable < 0.4 || object.m_lost_count > 4;
    }
    // Any other status, new included, keeps the line.
    return false;
}

// ---------------------------------------------------------------------------
// Printing

namespace {

template <typename H>
int count_of(const H& history) {
    // A null history counts as empty; the template serves both plain vectors and HistogramHistory
    // through ->size().
    return history ? static_cast<int>(history->size()) : 0;
}

}  // namespace

void print_object(const ObjMeta& in_object) {
    // One line of scalar values; the calls below add the kdu1 and kdu2 boxes and the length of
    // each history, and the last call ends the block.
    track_log("object id:%d, x:%.2f, y:%.2f, height:%.2f, corrected height:%.2f, status:%d, hist_list.size:%d, "
              "falldown_valid_count:%d, prob:%.3f, stable prob:%.3f, m_appearance.size:%d",
              static_cast<int>(in_object.m_No), in_object.m_X, in_object.m_Y, in_object.m_absolute_height,
              in_object.m_relative_height, in_object.obj_status, static_cast<int>(in_object.m_appearance.size()),
              in_object.falldown_result.m_falldown_valid_count, in_object.m_confidence,
              in_object.m_confidence_stable, static_cast<int>(in_object.m_appearance.size()));
    const cnn_object_t& kdu1 = in_object.m_kdu1_cnn_object.origin_object;
    const cnn_object_t& kdu2 = in_object.m_kdu2_cnn_object.origin_object;
    // Box corners of the two origin objects, as left, top, right, bottom.
    track_log(", kdu1_cnn_object:(%d,%d,%d,%d)\n", kdu1.left, kdu1.top, kdu1.right, kdu1.bottom);
    track_log(", kdu2_cnn_object:(%d,%d,%d,%d)\n", kdu2.left, kdu2.top, kdu2.right, kdu2.bottom);
    track_log(", m_kdu1_image_location_history:(%d)", count_of(in_object.m_kdu1_image_location_history));
    track_log(", m_kdu2_image_location_history:(%d)", count_of(in_object.m_kdu2_image_location_history));
    track_log(", m_merged_absolute_location_history:(%d)", count_of(in_object.m_merged_absolute_location_history));
    track_log(", m_kalman_location_history:(%d)", count_of(in_object.m_kalman_location_history));
    track_log(", m_merged_relative_location_history:(%d)", count_of(in_object.m_merged_relative_location_history));
    track_log(", m_height_history:(%d)", count_of(in_object.m_height_history));
    track_log(", m_corrected_height_history:(%d)", count_of(in_object.m_corrected_height_history));
    track_log(", m_kalman_height_history:(%d)", count_of(in_object.m_kalman_height_history));
    track_log(", m_stable_height_history:(%d)", count_of(in_object.m_stable_height_history));
    track_log(", m_height_variation_history:(%d)", count_of(in_object.m_height_variation_history));
    track_log(", m_smooth_height_variation_history:(%d)", count_of(in_object.m_smooth_height_variation_history));
    track_log(", m_average_smooth_height_variation_history:(%d)",
              count_of(in_object.m_average_smooth_height_variation_history));
    track_log(", m_velocity_history:(%d)", count_of(in_object.m_velocity_history));
    track_log(", m_cnn_bb_history:(%d)", count_of(in_object.m_cnn_bb_history));
    track_log(", m_kdu1_cnn_bb_history:(%d)", count_of(in_object.m_kdu1_cnn_bb_history));
    track_log(", m_kdu2_cnn_bb_history:(%d)", count_of(in_object.m_kdu2_cnn_bb_history));
    track_log(", m_prob_history:(%d)", count_of(in_object.m_prob_history));
    track_log(", m_confidence_history:(%d)", count_of(in_object.m_confidence_history));
    track_log(", m_confidence_scale_history:(%d)", count_of(in_object.m_confidence_scale_history));
    track_log(", m_confidence_stable_history:(%d)", count_of(in_object.m_confidence_stable_history));
    track_log(", m_object_source_history:(%d)", count_of(in_object.m_object_source_history));
    track_log(", m_falldown_confidence_history:(%d)", count_of(in_object.m_falldown_confidence_history));
    track_log(", m_track_match_distance_threshold_history:(%d)",
              count_of(in_object.m_track_match_distance_threshold_history));
    track_log(", m_body_iou_history:(%d)", count_of(in_object.m_body_iou_history));
    track_log("\n");
}

void print_object_list(const std::string& in_list_name, const std::vector<ObjMeta>& in_object_list) {
    // A header with the list name and its count, then one print_object block per record in list
    // order.
    track_log("%s:(%d)\n", in_list_name.c_str(), static_cast<int>(in_object_list.size()));
    for (const ObjMeta& object : in_object_list) {
        print_object(object);
    }
}
