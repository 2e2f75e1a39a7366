#pragma once

// The record of one detected or tracked head of the older per-sensor analysis, with
// its tracking line: history vectors that grow by one entry per tracked frame.
//
// History members are shared pointers. Copying a record (construction or
// assignment) copies its values but shares the histories, so an entry appended
// through a copy is seen through the original: the tracker hands back copies of the
// records it was given, and they continue the same lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"

// A history of doubles that also keeps, for one histogram layout, the per-bin counts
// of its entries up to date as entries are appended. Read access is that of a
// vector; entries are changed only through push_back, pop_back and clear, so the
// counts always describe exactly the entries held. The counts equal those of
// nc_histogram over the same entries.
class HistogramHistory {
public:
    using const_iterator = std::vector<double>::const_iterator;

    HistogramHistory() = default;
    HistogramHistory(std::initializer_list<double> values) : m_values(values) {}

    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    const double& operator[](size_t index) const { return m_values[index]; }
    const double& at(size_t index) const { return m_values.at(index); }
    const double& front() const { return m_values.front(); }
    const double& back() const { return m_values.back(); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    const std::vector<double>& values() const { return m_values; }

    void push_back(double value) { m_values.push_back(value); }
    void pop_back();
    void clear();
    void reserve(size_t count) { m_values.reserve(count); }

    // Counts of all entries in `bins` equal bins over [range_start, range_end] (the
    // last bin includes range_end; entries outside are not counted), and the bins + 1
    // edges. Only entries appended since the last call with the same layout are
    // counted anew; another layout recounts from the start. Needs bins > 0 and
    // range_start < range_end.
    const std::vector<uint32_t>& histogram(uint32_t bins, double range_start, double range_end,
                                           std::vector<double>* out_edges = nullptr) const;

private:
    long bin_of(double value) const;

    std::vector<double> m_values;
    // Histogram cache: layout, edges, counts and how many leading entries are counted.
    mutable uint32_t m_bins = 0;
    mutable double m_range_start = 0.0;
    mutable double m_range_end = 0.0;
    mutable std::vector<double> m_edges;
    mutable std::vector<uint32_t> m_counts;
    mutable size_t m_counted = 0;
};

template <typename T>
using obj_history_t = std::shared_ptr<std::vector<T>>;
using obj_histogram_history_t = std::shared_ptr<HistogramHistory>;

class ObjMeta {
public:
    ObjMeta();

    uint32_t m_No = 0;
    double m_X = 0.0;
    double m_Y = 0.0;
    double m_absolute_height = 0.0;
    double m_relative_height = 0.0;
    cv::Point3i m_image_location;
    cv::Point3i m_centroid_point;
    std::vector<cv::Point3i> m_search_line;
    cv::Point3i m_kdu1_image_location;
    cv::Point3i m_kdu2_image_location;
    inner_cnn_object_t m_cnn_bb;
    inner_cnn_object_t m_kdu1_cnn_object;
    inner_cnn_object_t m_kdu2_cnn_object;
    double m_body_iou = 0.0;
    double m_prob = 0.0;
    double m_confidence_scale = 0.0;
    double m_confidence = 0.0;
    double m_confidence_stable = 0.0;
    cv::Point3d m_absolute_location;
    cv::Point3d m_relative_location;
    int obj_status = 0;
    double m_area = 0.0;
    cv::Point3d m_image_location_for_merge;
    cv::Point3d m_fusion_relative_location;
    cv::Point3d m_merged_absolute_location;
    cv::Point3d m_merged_relative_location;
    object_sourct_t m_object_source = OBJECT_SOURCE_NONE;
    object_status_t m_object_status = OBJECT_STATUS_NEW;
    object_body_t m_object_body;
    cv::Point3d m_kalman_location;
    double m_stable_height = 0.0;
    double m_smooth_height_variation = 0.0;
    double m_Vx = 0.0;
    double m_Vy = 0.0;
    std::string current_hash;
    std::string current_disp_foreground_hash;
    std::string current_cnn_head_hash;
    std::string current_cnn_body_hash;
    std::string current_kdu1_hash;
    std::string current_kdu2_hash;
    std::string last_kdu1_hash;
    std::string last_kdu2_hash;
    std::vector<cv::Point> m_appearance_box;
    cv::Rect m_appearance_bbox;
    std::vector<cv::Mat> m_appearance;
    int m_match_index = -1;
    int m_lost_count = 0;
    int m_successive_track_count = 0;
    cv::Point3d m_track_match_distance_threshold;
    object_falldown_result_t falldown_result;
    obj_history_t<double> m_falldown_confidence_history;
    obj_history_t<double> m_falldown_average_confidence_history;
    bool m_pf_tracking_line_length_valid = false;
    bool m_pf_is_new_object = false;
    bool m_pf_object_in_both_kdu = false;
    double m_pf_min_location = 0.0;
    double m_pf_max_location = 0.0;
    bool m_pf_location_history_valid = false;
    int m_retrograde_occurrence_times = 0;
    obj_history_t<double> m_retrograde_single_absolute_speed;
    obj_history_t<double> m_retrograde_smooth_absolute_speed;
    bool m_stay_is_entrance_credible = false;
    bool m_stay_is_exit_credible = false;
    bool m_stay_is_in_entrance_region = false;
    bool m_stay_is_in_exit_region = false;
    int m_stay_entrance_occurance_times = 0;
    int m_stay_exit_occurance_times = 0;
    bool m_is_entrance_stay = false;
    bool m_is_exit_stay = false;
    bool m_congestion_is_entrance_credible = false;
    bool m_congestion_is_exit_credible = false;
    bool m_congestion_is_in_entrance_region = false;
    bool m_congestion_is_in_exit_region = false;
    int m_congestion_entrance_occurance_times = 0;
    int m_congestion_exit_occurance_times = 0;
    obj_history_t<cv::Point3i> m_kdu1_image_location_history;
    obj_history_t<cv::Point3i> m_kdu2_image_location_history;
    obj_history_t<cv::Point3d> m_kalman_location_history;
    obj_history_t<cv::Point3d> m_merged_absolute_location_history;
    obj_history_t<cv::Point3d> m_merged_relative_location_history;
    obj_history_t<double> m_height_history;
    obj_history_t<double> m_corrected_height_history;
    obj_histogram_history_t m_kalman_height_history;
    obj_history_t<double> m_stable_height_history;
    obj_history_t<double> m_height_variation_history;
    obj_history_t<double> m_smooth_height_variation_history;
    obj_history_t<double> m_average_smooth_height_variation_history;
    obj_history_t<cv::Point2d> m_velocity_history;
    obj_history_t<inner_cnn_object_t> m_cnn_bb_history;
    obj_history_t<inner_cnn_object_t> m_kdu1_cnn_bb_history;
    obj_history_t<inner_cnn_object_t> m_kdu2_cnn_bb_history;
    obj_history_t<double> m_body_iou_history;
    obj_history_t<double> m_prob_history;
    obj_histogram_history_t m_confidence_history;
    obj_history_t<double> m_confidence_scale_history;
    obj_history_t<double> m_confidence_stable_history;
    obj_history_t<object_sourct_t> m_object_source_history;
    obj_history_t<cv::Point3d> m_track_match_distance_threshold_history;
};

// Confidence scale of a new object from its relative height (z of m_relative_location):
// 0.3 below 40, rising linearly to 1.0 at 180, 1.0 above.
double init_confidence_scale(const ObjMeta& in_object);

// Next confidence scale: unchanged for length 0, a fifth of the remaining way per
// frame of the line for lengths below 5, 1.0 from 5 on.
double update_confidence_scale(int tracking_length, double last_threshold);

// Upper end of the most frequent 20-wide band (0..200) of the Kalman heights (the
// mean of the ends when bands tie); stored and appended to its history.
void set_stable_height(ObjMeta& in_object);

// Smoothed confidence from the 10-bin histogram (0..1) of the confidence history;
// stored and appended to its history.
void set_confidence_stable(ObjMeta& in_object);

// Match gate of a new object (30, 20, 30) or a missed one (grows by 6, 2, 6); other
// statuses keep it. The gate history is not touched.
void update_track_match_distance_threshold(ObjMeta& in_out_object, object_status_t object_status);

// True when a tracked line is to be dropped: stable confidence below 0.4, or (missed
// only) more than four consecutive misses. A new line is never invalid.
bool object_is_invalid(const ObjMeta& object, object_status_t object_status);

// Library log of one record and of a named list of records.
void print_object(const ObjMeta& in_object);
void print_object_list(const std::string& in_list_name, const std::vector<ObjMeta>& in_object_list);
