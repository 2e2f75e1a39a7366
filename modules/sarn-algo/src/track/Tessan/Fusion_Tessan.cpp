/*
 * Pairs two object lists by the distance between their fusion locations. fusion_location_cost
 * fills a row-major table, row list outer, with the distance where every axis difference is
 * strictly below its gate and -1 otherwise; calc_cost stores that table with its lists, and fusion
 * matches it with greedy_match, merging each pair into the row object. Both methods keep results
 * in members that persist across calls.
 */
#include "track/Tessan/Fusion_Tessan.h"

#include <cmath>

#include "core/utils.h"
#include "utils/Tessan/utils_tessan.h"

std::vector<double> fusion_location_cost(const std::vector<obj_extract_t>& list_1,
                                         const std::vector<obj_extract_t>& list_2, const std::vector<double>& gates) {
    std::vector<double> cost;
    cost.reserve(list_1.size() * list_2.size());
    for (const obj_extract_t& a : list_1) {
        const cv::Point3d& pa = a.obj_extract_result.fusion_relative_location;
        for (const obj_extract_t& b : list_2) {
            const cv::Point3d& pb = b.obj_extract_result.fusion_relative_location;
            // Strict comparisons: a difference equal to its gate, or a NaN coordinate, fails.
            // Example: gates (100,100,50) and difference (30,40,0) give cost 50; difference
            // (100,0,0) gives -1.
            const bool inside = gates[0] > std::fabs(pa.x - pb.x) && gates[1] > std::fabs(pa.y - pb.y) &&
                                gates[2] > std::fabs(pa.z - pb.z);
            cost.push_back(inside ? get_point_distance(pa, pb) : -1.0);
        }
    }
    return cost;
}

void Fusion_Tessan::calc_cost(const std::vector<obj_extract_t>& source_1_list,
                              const std::vector<obj_extract_t>& source_2_list, const std::vector<int>& world_threshold,
                              fusion_cost_t& cost) {
    // The lists are replaced but the table is appended onto m_cost.diff, so the copy in cost lines
    // up with its lists only on an instance's first call.
    m_cost.source_1 = source_1_list;
    m_cost.source_2 = source_2_list;
    // Integer gates become doubles; entries past the first three are passed on but never read.
    const std::vector<double> gates(world_threshold.begin(), world_threshold.end());
    const std::vector<double> diff = fusion_location_cost(source_1_list, source_2_list, gates);
    m_cost.diff.insert(m_cost.diff.end(), diff.begin(), diff.end());
    cost.source_1 = m_cost.source_1;
    cost.source_2 = m_cost.source_2;
    cost.diff = m_cost.diff;
}

void Fusion_Tessan::fusion(const fusion_cost_t& cost, std::vector<obj_extract_t>& out_fusion_result) {
    const std::vector<match_pair_t> pairs = greedy_match(static_cast<int>(cost.source_1.size()),
                                                         static_cast<int>(cost.source_2.size()), cost.diff);
    for (const match_pair_t& pair : pairs) {
        if (pair.first >= 0 && pair.second >= 0) {
            // A pair keeps every field of the row object except the foreground hash, taken from
            // the column object.
            obj_extract_t merged = cost.source_1[pair.first];
            merged.obj_extract_result.hash.fore_disp_hash = cost.source_2[pair.second].obj_extract_result.hash.fore_disp_hash;
            // Results append to m_fusion_result, so a second call also returns the first call's
            // objects.
            m_fusion_result.push_back(merged);
        } else if (pair.first >= 0) {
            m_fusion_result.push_back(cost.source_1[pair.first]);
        } else if (pair.second >= 0) {
            m_fusion_result.push_back(cost.source_2[pair.second]);
        }
    }
    out_fusion_result = m_fusion_result;
}
