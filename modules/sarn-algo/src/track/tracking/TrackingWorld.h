#pragma once

// World-coordinate tracker of one kind of object (heads, or luggage).
//
// Takes, per frame, the frame's objects (obj_extract_data_t, relative world
// locations) and the caller's list of tracking lines: match_v2 builds the cost list
// (object-major: entry i x lines + j) from the distance to each line's predicted
// position and height and the appearance distance, inside a gate that widens with the
// frames a line has missed; track_v2 assigns greedily, updates matched lines, carries
// missing lines on with their own last values, starts a line for each unmatched
// object and drops lines by the confidence and loss rules. Each line owns its Kalman
// filter; ids start at 0 per instance and are never reused.
//
// The caller owns the lines and calls match_v2 then track_v2 on the same list, from
// one thread at a time; the instance keeps the configuration, the gate table, the id
// counter and the frame's objects. Construction throws std::runtime_error for a
// missing key ("node is null") or a value it cannot use (naming the key).

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "algoapi/esca/escalatortype.h"
#include "track/algoapi/esca/types.h"

class TrackingWorld {
public:
    explicit TrackingWorld(const Json::Value& config);

    void match_v2(const std::vector<obj_tracking_result_t>& tracking_lines,
                  const std::vector<obj_extract_data_t>& filtered_result, std::vector<double>& cost,
                  obj_tracking_cost_specific_t& cost_specific);
    void track_v2(const std::vector<double>& cost, int timestamp, int kdu_1_sequence, int kdu_2_sequence,
                  std::vector<obj_tracking_result_t>& tracking_lines,
                  std::vector<obj_tracking_result_t>& tracking_lines_specific);

    bool tracking_line_is_invalid(const obj_tracking_result_t& line) const;
    static double sigmoid_deformed(double x, double k);
    obj_tracking_result_t init_tracking_line(int label, int& kdu_1_sequence, int& kdu_2_sequence) const;
    void update_tracking_line(obj_tracking_result_t& line, const obj_extract_data_t& record);
    static void calc_match_range(obj_tracking_result_t& line);
    // The sensors' sequence steps since the last call become the speed ratios; a gap
    // beyond "tracking_clear_delta_sq" clears the lines instead, and a sensor whose
    // number did not advance keeps its ratio.
    void update_timestamp(std::vector<obj_tracking_result_t>& tracking_lines, int& kdu_1_sequence,
                          int& kdu_2_sequence);
    void FreeCache();

    // ---- derived histories and reduced lines ------------------------------------
    void calc_height(obj_tracking_result_t& line, double& height) const;
    void calc_conf(obj_tracking_result_t& line, double& conf) const;
    void calc_speed(obj_tracking_result_t& line) const;
    // The lines with their last entries only; "head" takes the post-processed
    // heights, any other type text the line's own.
    static void specific(const std::vector<obj_tracking_result_t>& tracking_lines,
                         std::vector<obj_tracking_result_t>& out_lines, std::string type);
    void tracking_recorder(const obj_tracking_result_t& line, int& timestamp, int& kdu_1_sequence,
                           int& kdu_2_sequence) const;
    void get_tracking_recorder(int& timestamp, int& kdu_1_sequence, int& kdu_2_sequence,
                               const std::vector<obj_tracking_result_t>& tracking_lines,
                               std::vector<obj_tracking_result_t>& out_lines) const;

    const std::vector<std::vector<double>>& match_range_list() const { return m_tracking_world_match_range_list; }
    int next_id() const { return m_new_item; }

private:
    double m_distance_cost_sigmoid_factor;
    double m_appearance_cost_sigmoid_factor;
    double m_cost_weight;
    int m_tracking_conf_scale_count;
    int m_tracking_conf_scale_height_max;
    int m_tracking_conf_scale_height_min;
    int m_tracking_loss_length_init;
    int m_tracking_loss_length_loss;
    double m_tracking_loss_conf_threshold_tracked;
    double m_tracking_loss_conf_threshold_loss;
    int m_fps;
    int m_escalator_speed;
    int m_escalator_direction;
    int m_escalator_part;
    int m_height_mean_point;
    int m_speed_mean_point;
    int m_speed_int_start_location;
    int m_speed_hysteresis_threshold;
    Json::Value m_configKalmanFilter;
    int m_tracking_clear_delta_sq;

    std::vector<std::vector<double>> m_tracking_world_match_range_list;
    int m_new_item = 0;
    int m_kdu_1_sequence = 0;
    int m_kdu_2_sequence = 0;
    bool m_init_timestamp = false;
    int m_kdu_1_speed_ratio = 1;
    int m_kdu_2_speed_ratio = 1;
    std::vector<obj_extract_data_t> m_filtered_result;
    std::vector<obj_tracking_result_t> m_tracking_lines_result;
};

// The values counted into `bins` equal bins over [start, end] (the last bin takes
// `end`; values outside are not counted): the mean of the upper edges of the bins with
// the largest count. The stable heights use 40 bins over [0, 200].
double fullest_bins_upper_edge(const std::vector<double>& values, uint32_t bins, double start, double end);

// A line as a new line starts: fresh, separately owned event histories, and
// POST_PROCESS enabled.
obj_tracking_result_t new_tracking_line_record();
