#pragma once

// Fusion of two sensors' extraction results of one frame (heads with heads, luggage
// with luggage) before tracking.
//
// calc_cost gates every pair by the fusion locations (the coordinates both sensors
// share) and costs it by their distance; fusion pairs greedily, merges each pair into
// sensor 1's object marked "BOTH" (mean x and y, the larger z, each rounded half to
// even at 3 decimals; mean histograms; mean probability) and passes the others on
// unchanged. Reads only its thresholds; no state between calls, no thread or lock.

#include <vector>

#include <json/json.h>

#include "algoapi/esca/escalatortype.h"

class Kdu_Fusion {
public:
    // Reads config["Fusion"]["fusion_world_distance_threshold"] (x, y, z gates); fewer
    // than three entries are refused with a std::runtime_error naming the key.
    explicit Kdu_Fusion(const Json::Value& config);

    std::vector<double> calc_cost(const std::vector<obj_extract_t>& kdu_1_list,
                                  const std::vector<obj_extract_t>& kdu_2_list) const;
    std::vector<obj_extract_t> fusion(const std::vector<double>& cost, const std::vector<obj_extract_t>& kdu_1_list,
                                      const std::vector<obj_extract_t>& kdu_2_list) const;

private:
    std::vector<double> m_fusion_world_distance_threshold;
};
