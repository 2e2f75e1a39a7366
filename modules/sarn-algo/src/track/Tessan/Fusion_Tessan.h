#pragma once

// Pairing of two object lists of one sensor by world distance (the head fusion of
// the object extractor: network heads with foreground heads).
//
// calc_cost builds the cost table between the row list and the column list (the
// distance of their fusion locations inside the x, y and z gates, -1 outside);
// fusion assigns it greedily (greedy_match) and merges each pair into the row
// object, which takes the column object's foreground identity text. Both append to
// the instance's members without emptying them: one instance serves one pairing.
// No thread or lock; owned by the call that pairs.

#include <vector>

#include "algoapi/esca/escalatortype.h"

typedef struct fusion_cost_t {
    std::vector<obj_extract_t> source_1;  // the row objects
    std::vector<obj_extract_t> source_2;  // the column objects
    std::vector<double> diff;             // row-major, size source_1 x source_2; -1 outside the gates
} fusion_cost_t;

// The cost list of two object lists by their fusion locations, first list outer: the
// Euclidean distance where every |difference| of x, y and z lies strictly inside its
// gate (gates[0..2]), -1 elsewhere.
std::vector<double> fusion_location_cost(const std::vector<obj_extract_t>& list_1,
                                         const std::vector<obj_extract_t>& list_2, const std::vector<double>& gates);

class Fusion_Tessan {
public:
    Fusion_Tessan() = default;

    // world_threshold holds the gates of x, y and z (at least three entries; the
    // caller checks). Fills m_cost and copies it into cost.
    void calc_cost(const std::vector<obj_extract_t>& source_1_list, const std::vector<obj_extract_t>& source_2_list,
                   const std::vector<int>& world_threshold, fusion_cost_t& cost);

    // Pairs by the table: chosen pairs (smallest cost first), then the unpaired row
    // objects, then the unpaired column objects, appended to m_fusion_result and
    // copied into out_fusion_result.
    void fusion(const fusion_cost_t& cost, std::vector<obj_extract_t>& out_fusion_result);

private:
    std::vector<obj_extract_t> m_fusion_result;
    fusion_cost_t m_cost;
};
