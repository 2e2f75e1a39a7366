#pragma once

// Image-plane tracker (configured from "TrackingBabystroller"; the library offers it,
// nothing in the system creates it).
//
// Takes, per frame, the caller's tracking lines, the frame's detections
// (obj_extract_data_t, image locations) and both sensors' sequence numbers. Tracking
// clears the lines on a sequence jump larger than "tracking_clear_delta_sq", appends
// the cost of each detection and line (detection-major: rows are detections, columns
// lines; a line without a predicted point, source or gate level gets no entry) and
// drops the invalid lines. It pairs nothing and neither creates nor extends lines:
// a caller of its own kind does that with init_tracking_line and
// update_tracking_line, after setting each line's tracking type (0 new, 1 matched,
// 2 lost). The cost is the deformed sigmoid of the image distance to the line's
// predicted point, -1 for a detection of another sensor or outside the gate of the
// line's level; a line takes detections of the sensor its last detection came from.
//
// The caller owns the lines; one thread at a time. The instance keeps the
// configuration, the gate table and the sequence state. Construction throws
// std::runtime_error for a missing key ("node is null"), a "KalmanFilter" node of the
// wrong shape, or a value it cannot use, naming the key: "tracking_loss_count_threshold"
// 1 (0 or below leaves the gate table empty, so every cost is -1) and a maximum
// distance array shorter than the minimum.

#include <vector>

#include <json/json.h>

#include "algoapi/esca/escalatortype.h"
#include "track/algoapi/esca/types.h"

typedef std::vector<obj_trackingImage_result_t> TrackingImageVector;
typedef std::vector<obj_extract_data_t> FilteredVector;

class TrackingImage {
public:
    explicit TrackingImage(Json::Value& config);

    // One frame; `cost` is passed empty.
    void Tracking(TrackingImageVector& tracking_line, FilteredVector& filtered_result, int& kdu_1_sequence,
                  int& kdu_2_sequence, std::vector<double>& cost);

    const std::vector<std::vector<double>>& match_range_list() const { return m_tracking_image_match_range_list; }

protected:
    void update_timestamp(TrackingImageVector& tracking_line, int& kdu_1_sequence, int& kdu_2_sequence);
    // Always true. A gate level outside the table, or an empty gate row, costs -1.
    bool match(const TrackingImageVector& tracking_line, const FilteredVector& filtered_result,
               std::vector<double>& cost) const;
    void track(TrackingImageVector& tracking_line, const FilteredVector& filtered_result,
               const std::vector<double>& cost) const;

    obj_trackingImage_result_t init_tracking_line(int& label) const;
    void update_tracking_line(obj_trackingImage_result_t& line, const obj_extract_data_t& detection) const;
    // A matched line (type 1) without a stable confidence is kept.
    bool tracking_line_is_invalid(const obj_trackingImage_result_t& line) const;
    static void calc_match_range(obj_trackingImage_result_t& line);
    void calc_conf(obj_trackingImage_result_t& line, double match_conf) const;
    static double sigmoid_deformed(double diff, double k);

private:
    Json::Value& m_Config;
    double m_tracking_loss_conf_threshold;
    int m_tracking_loss_count_threshold;
    double m_distance_cost_sigmoid_factor;
    int m_tracking_conf_scale_count;
    double m_tracking_conf_scale_init;
    Json::Value m_configKalmanFilter;
    int m_tracking_clear_delta_sq;
    std::vector<std::vector<double>> m_tracking_image_match_range_list;
    int m_new_item;
    int m_kdu_1_sequence;
    int m_kdu_2_sequence;
    bool m_init_timestamp;
};
