#include "track/Tessan/KduFusion.h"

#include <stdexcept>

#include "core/py_utils.h"
#include "track/Tessan/Fusion_Tessan.h"
#include "utils/Tessan/config_read.h"
#include "utils/Tessan/utils_tessan.h"

namespace {

// x and y the means, z the larger (a's when they cannot be compared), each rounded
// half to even at 3 decimals.
cv::Point3d merged_location(const cv::Point3d& a, const cv::Point3d& b) {
    const double z = b.z > a.z ? b.z : a.z;
    return {py_bankers_round((a.x + b.x) / 2.0, 3), py_bankers_round((a.y + b.y) / 2.0, 3), py_bankers_round(z, 3)};
}

// Entry k the per-bin mean of a's and b's entry k, formed in doubles into a new matrix
// of a's element type; an entry of a without a counterpart in b stays a's. The inputs'
// matrices, shared with other copies, are never written.
std::vector<cv::Mat> merged_appearance(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    std::vector<cv::Mat> out;
    for (size_t k = 0; k < a.size(); ++k) {
        if (k >= b.size() || a[k].size() != b[k].size() || a[k].channels() != b[k].channels()) {
            out.push_back(a[k]);
            continue;
        }
        cv::Mat a64, b64;
        a[k].convertTo(a64, CV_64F);
        b[k].convertTo(b64, CV_64F);
        cv::Mat mean64 = (a64 + b64) * 0.5;
        cv::Mat mean;
        mean64.convertTo(mean, a[k].depth());
        out.push_back(mean);
    }
    return out;
}

}  // namespace

Kdu_Fusion::Kdu_Fusion(const Json::Value& config) {
    const Json::Value node = config_member(config, "Fusion");
    m_fusion_world_distance_threshold = config_double_array(node, "fusion_world_distance_threshold");
    if (m_fusion_world_distance_threshold.size() < 3) {
        throw std::runtime_error("Fusion.fusion_world_distance_threshold: needs three entries (x, y, z gates)");
    }
}

std::vector<double> Kdu_Fusion::calc_cost(const std::vector<obj_extract_t>& kdu_1_list,
                                          const std::vector<obj_extract_t>& kdu_2_list) const {
    return fusion_location_cost(kdu_1_list, kdu_2_list, m_fusion_world_distance_threshold);
}

std::vector<obj_extract_t> Kdu_Fusion::fusion(const std::vector<double>& cost,
                                              const std::vector<obj_extract_t>& kdu_1_list,
                                              const std::vector<obj_extract_t>& kdu_2_list) const {
    std::vector<obj_extract_t> out;
    const std::vector<match_pair_t> pairs =
        greedy_match(static_cast<int>(kdu_1_list.size()), static_cast<int>(kdu_2_list.size()), cost);
    for (const match_pair_t& pair : pairs) {
        if (pair.first >= 0 && pair.second >= 0) {
            const obj_extract_t& a = kdu_1_list[pair.first];
            const obj_extract_t& b = kdu_2_list[pair.second];
            obj_extract_t merged = a;
            obj_extract_result_t& r = merged.obj_extract_result;
            r.world_absolute_location =
                merged_location(a.obj_extract_result.world_absolute_location, b.obj_extract_result.world_absolute_location);
            r.world_relative_location =
                merged_location(a.obj_extract_result.world_relative_location, b.obj_extract_result.world_relative_location);
            r.appearance = merged_appearance(a.obj_extract_result.appearance, b.obj_extract_result.appearance);
            merged.prefilter_result.prob = (a.prefilter_result.prob + b.prefilter_result.prob) / 2.0;
            merged.source = "BOTH";
            out.push_back(merged);
        } else if (pair.first >= 0) {
            out.push_back(kdu_1_list[pair.first]);
        } else if (pair.second >= 0) {
            out.push_back(kdu_2_list[pair.second]);
        }
    }
    return out;
}
