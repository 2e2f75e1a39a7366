/*
 * Builds cost matrices between two lists of ObjMeta records and pairs them greedily, both for
 * tracking lines against new detections and for combining two lists of one frame. Each cell's cost
 * comes from cost_between_head_pair (world, appearance or image distance squashed by a sigmoid) or
 * from world_distance_cost, and a per-axis box gate decides which cells may pair at all.
 * pair_lists resets every m_match_index, lets obj_track_match_greedy link rows and columns, and
 * turns the links into match_object_pair_t entries: list 1's records first, then list 2's
 * leftovers. The fusion steps turn those pairs back into one record per pair, tagged with its
 * source and the hash texts of each side.
 */
#include "core/ObjectCombiner.h"

#include <cmath>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"

namespace {

// Scales world distances before the sigmoid; 0.08 maps a distance of 25 to tanh(1), about 0.76.
constexpr double kWorldSigmoidFactor = 0.08;
// Appearance distances are normalised before use, so a steeper factor spreads them over the
// sigmoid's range.
constexpr double kAppearanceSigmoidFactor = 5.0;
// Marks a cell outside the gate in world_distance_cost; obj_track_match_greedy skips cells holding
// exactly this value, so the negative marker never looks like the cheapest cell.
constexpr double kOutOfGateMark = -1.0;

// Equals tanh(factor * distance / 2): 0 at distance 0 and approaching 1 as the distance grows, so
// non-negative distances map into [0, 1).
double sigmoid(double distance, double factor) {
    return 2.0 / (1.0 + std::exp(-factor * distance)) - 1.0;
}

// A box gate with strict limits per axis, not a sphere: a difference equal to the gate value
// already fails.
bool inside_gate(const cv::Point3d& a, const cv::Point3d& b, const cv::Point3d& gate) {
    return std::fabs(a.x - b.x) < gate.x && std::fabs(a.y - b.y) < gate.y && std::fabs(a.z - b.z) < gate.z;
}

bool pair_is_inside_gate(const ObjMeta& object1, const ObjMeta& object2, match_type_t match_type,
                         bool buggage_has_gate) {
    switch (match_type) {
        case MATCH_TYPE_WORLD_MERGE:
            // World merge uses the fixed gate (20, 20, 70) on the fused locations.
            return inside_gate(object1.m_fusion_relative_location, object2.m_fusion_relative_location,
                               cv::Point3d(20, 20, 70));
        case MATCH_TYPE_WORLD_TRACK: {
            // Tracking compares the line's latest merged location, or the current one before any
            // history exists, with the detection's (m_X, m_Y, m_relative_height) under the line's
            // own gate, which widens with each miss.
            const std::vector<cv::Point3d>& history = *object1.m_merged_relative_location_history;
            const cv::Point3d last = history.empty() ? object1.m_merged_relative_location : history.back();
            return inside_gate(last, cv::Point3d(object2.m_X, object2.m_Y, object2.m_relative_height),
                               object1.m_track_match_distance_threshold);
        }
        case MATCH_TYPE_WORLD_TRACK_BUGGAGE:
            // These cells can pass only when the caller sets buggage_has_gate;
            // ObjectCombiner::calc_cost passes false, so there every
            // MATCH_TYPE_WORLD_TRACK_BUGGAGE cell gets the no-match cost.
            return buggage_has_gate && inside_gate(object1.m_relative_location, object2.m_relative_location,
                                                   object1.m_track_match_distance_threshold);
        case MATCH_TYPE_IMAGE:
            // Image matching has no gate; the cost threshold alone decides.
            return true;
        default:
            return false;
    }
}

void calculate_match_cost(const std::vector<ObjMeta>& list1, const std::vector<ObjMeta>& list2,
                          match_type_t match_type, bool buggage_has_gate, cv::Mat& out_cost_mat,
                          cv::Mat& world_distance_mat, cv::Mat& sigmoid_world_distance_mat,
                          cv::Mat& appearance_distance_mat, cv::Mat& sigmoid_appearance_distance_mat) {
    const int rows = static_cast<int>(list1.size());
    const int cols = static_cast<int>(list2.size());
    // All five matrices are reallocated as rows x cols doubles; an empty list gives empty
    // matrices.
    out_cost_mat = cv::Mat::zeros(rows, cols, CV_64F);
    world_distance_mat = cv::Mat::zeros(rows, cols, CV_64F);
    sigmoid_world_distance_mat = cv::Mat::zeros(rows, cols, CV_64F);
    appearance_distance_mat = cv::Mat::zeros(rows, cols, CV_64F);
    sigmoid_appearance_distance_mat = cv::Mat::zeros(rows, cols, CV_64F);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const bool inside = pair_is_inside_gate(list1[i], list2[j], match_type, buggage_has_gate);
            cost_result_t result;
            cost_between_head_pair(list1[i], list2[j], match_type, result);
            world_distance_mat.at<double>(i, j) = result.world_distance;
            sigmoid_world_distance_mat.at<double>(i, j) = result.sigmoid_world_distance;
            appearance_distance_mat.at<double>(i, j) = result.appearance_distance;
            sigmoid_appearance_distance_mat.at<double>(i, j) = result.sigmoid_appearance_distance;
            // Only the cost is gated; the four distance matrices keep the computed values for
            // every cell, inside the gate or not.
            out_cost_mat.at<double>(i, j) = inside ? result.cost : OBJECT_COMBINER_NO_MATCH_COST;
        }
    }
}

// Pairing and pair list shared by tracking and single-frame combination.
void pair_lists(std::vector<ObjMeta>& list1, std::vector<ObjMeta>& list2, const cv::Mat& cost_mat,
                double cost_threshold, const char* failure_text, std::vector<match_object_pair_t>& out_match_pair) {
    // The greedy pairing treats -1 as unpaired and never clears old links, so both lists must be
    // reset before each call.
    for (ObjMeta& object : list1) {
        object.m_match_index = -1;
    }
    for (ObjMeta& object : list2) {
        object.m_match_index = -1;
    }
    obj_track_match_greedy(cost_mat, list1, list2, cost_threshold);

    // Each list 1 record becomes one pair, in list order; an unmatched one has no partner and cost
    // 0.
    for (const ObjMeta& object : list1) {
        match_object_pair_t pair;
        pair.object1_valid = true;
        pair.object1 = object;
        pair.cost = 0;
        if (object.m_match_index < 0) {
            pair.object2_valid = false;
            out_match_pair.push_back(pair);
            continue;
        }
        pair.object2_valid = true;
        pair.object2 = list2[static_cast<size_t>(object.m_match_index)];
        // object1's index is its partner's column and object2's index is object1's row, so the
        // point's x and y address this pair's cell. If the cell cannot be read, the failure is
        // logged and the pair is left out of the output.
        if (!opencv_get_mat_point_double_value(
                cost_mat, cv::Point(pair.object1.m_match_index, pair.object2.m_match_index), pair.cost)) {
            track_assert_impl_log(failure_text, __FILE__, __LINE__, true);
            continue;
        }
        out_match_pair.push_back(pair);
    }
    // Then one pair for each list 2 record left without a partner, so each record appears in at
    // most one pair.
    for (const ObjMeta& object : list2) {
        if (object.m_match_index >= 0) {
            continue;
        }
        match_object_pair_t pair;
        pair.object1_valid = false;
        pair.object2_valid = true;
        pair.object2 = object;
        pair.cost = 0;
        out_match_pair.push_back(pair);
    }
}

// The object a pair of at least one valid side gives to the fused list: list 1's
// when it has one, else list 2's, tagged with the lists it was seen in.
ObjMeta fused_object_of_pair(const match_object_pair_t& pair) {
    ObjMeta object = pair.object1_valid ? pair.object1 : pair.object2;
    // The copy shares its history pointers with the pair's record, so the fused record continues
    // the same lines. Only list 2 gives KDU2, both sides give BOTH, only list 1 gives KDU1.
    object.m_object_source = !pair.object1_valid  ? OBJECT_SOURCE_KDU2
                             : pair.object2_valid ? OBJECT_SOURCE_BOTH
                                                  : OBJECT_SOURCE_KDU1;
    return object;
}

}  // namespace

void world_distance_cost(const cv::Point3d& object1_location, const cv::Point3d& object2_location,
                         const cv::Point3d& distance_threshold, double& out_world_distance,
                         double& out_sigmoid_world_distance) {
    // Outside the gate both outputs are -1, which the greedy pairing never picks; inside, the
    // sigmoid maps the distance into [0, 1).
    if (inside_gate(object1_location, object2_location, distance_threshold)) {
        out_world_distance = get_point_distance(object1_location, object2_location);
        out_sigmoid_world_distance = sigmoid(out_world_distance, kWorldSigmoidFactor);
    } else {
        out_world_distance = kOutOfGateMark;
        out_sigmoid_world_distance = kOutOfGateMark;
    }
}

void appearance_distance_cost(const std::vector<cv::Mat>& object1_appearance,
                              const std::vector<cv::Mat>& object2_appearance, double& out_appearance_distance,
                              double& out_sigmoid_appearance_distance) {
    out_appearance_distance = get_appearance_distance(object1_appearance, object2_appearance);
    // Unlike cost_between_head_pair, no division by the number of crops is applied before the
    // sigmoid.
    out_sigmoid_appearance_distance = sigmoid(out_appearance_distance, kAppearanceSigmoidFactor);
}

void cost_between_head_pair(const ObjMeta& in_object1, const ObjMeta& in_object2, match_type_t match_type,
                            cost_result_t& cost_result) {
    // These defaults stand whenever a case returns early: no-match cost and zero distances.
    cost_result.cost = OBJECT_COMBINER_NO_MATCH_COST;
    cost_result.world_distance = 0;
    cost_result.sigmoid_world_distance = 0;
    cost_result.appearance_distance = 0;
    cost_result.sigmoid_appearance_distance = 0;

    switch (match_type) {
        case MATCH_TYPE_WORLD_MERGE:
        case MATCH_TYPE_WORLD_TRACK: {
            const bool merge = match_type == MATCH_TYPE_WORLD_MERGE;
            // Merge measures the fused locations, tracking the relative ones.
            const double distance =
                merge ? get_point_distance(in_object1.m_fusion_relative_location, in_object2.m_fusion_relative_location)
                      : get_point_distance(in_object1.m_relative_location, in_object2.m_relative_location);
            const double sigmoid_distance = sigmoid(distance, kWorldSigmoidFactor);
            double appearance = 0;
            // Appearance counts only when both records carry exactly five crops; otherwise it
            // stays 0 and the sizes are logged.
            if (in_object1.m_appearance.size() == 5 && in_object2.m_appearance.size() == 5) {
                appearance = get_appearance_distance(in_object1.m_appearance, in_object2.m_appearance);
            } else {
                track_log("in_object1.m_appearance.size():%d, in_object2.m_appearance.size():%d, invalid...\n",
                          static_cast<int>(in_object1.m_appearance.size()),
                          static_cast<int>(in_object2.m_appearance.size()));
            }
            // An empty appearance on object1 returns here with the defaults, dropping the distance
            // just computed; the division below needs a non-zero size.
            if (in_object1.m_appearance.empty()) {
                track_assert_impl_log("in_object1.m_appearance.size() > 0", __FILE__, __LINE__, true);
                return;
            }
            // Normalises by crop count and sqrt(2): a raw distance of 3.0 over five crops becomes
            // 3 / (5 * 1.414), about 0.42, and the sigmoid then gives tanh(5 * 0.42 / 2), about
            // 0.79.
            appearance /= static_cast<double>(in_object1.m_appearance.size()) * std::sqrt(2.0);
            const double sigmoid_appearance = sigmoid(appearance, kAppearanceSigmoidFactor);
            cost_result.world_distance = distance;
            cost_result.sigmoid_world_distance = sigmoid_distance;
            cost_result.appearance_distance = appearance;
            cost_result.sigmoid_appearance_distance = sigmoid_appearance;
            // Merge costs are raw distances; track costs add two sigmoid terms, each below 1 for
            // non-negative distances.
            cost_result.cost = merge ? distance : sigmoid_distance + sigmoid_appearance;
            return;
        }
        case MATCH_TYPE_WORLD_TRACK_BUGGAGE: {
            // World distance only, with no appearance term.
            const double distance = get_point_distance(in_object1.m_relative_location, in_object2.m_relative_location);
            cost_result.world_distance = distance;
            cost_result.sigmoid_world_distance = sigmoid(distance, kWorldSigmoidFactor);
            cost_result.cost = cost_result.sigmoid_world_distance;
            return;
        }
        case MATCH_TYPE_IMAGE: {
            // Pixel distance of x and y only; z is ignored. The world sigmoid factor is reused, so
            // a 25-pixel offset costs about 0.76.
            const double dx = static_cast<double>(in_object1.m_image_location.x) - in_object2.m_image_location.x;
            const double dy = static_cast<double>(in_object1.m_image_location.y) - in_object2.m_image_location.y;
            const double distance = std::sqrt(dx * dx + dy * dy);
            cost_result.world_distance = distance;
            cost_result.sigmoid_world_distance = sigmoid(distance, kWorldSigmoidFactor);
            cost_result.cost = cost_result.sigmoid_world_distance;
            return;
        }
        default:
            return;
    }
}

void calculate_match_cost_world(const std::vector<ObjMeta>& in_object_list_1,
                                const std::vector<ObjMeta>& in_object_list_2, match_type_t match_type,
                                cv::Mat& out_cost_mat, cv::Mat& world_distance_mat,
                                cv::Mat& sigmoid_world_distance_mat, cv::Mat& appearance_distance_mat,
                                cv::Mat& sigmoid_appearance_distance_mat) {
    // Passes true, so MATCH_TYPE_WORLD_TRACK_BUGGAGE cells can fall inside their gate; otherwise
    // identical to ObjectCombiner::calc_cost.
    calculate_match_cost(in_object_list_1, in_object_list_2, match_type, true, out_cost_mat, world_distance_mat,
                         sigmoid_world_distance_mat, appearance_distance_mat, sigmoid_appearance_distance_mat);
}

void obj_track_match_greedy(const cv::Mat& in_cost_mat, std::vector<ObjMeta>& in_out_last_object_list,
                            std::vector<ObjMeta>& in_out_current_object_list, double cost_threshold) {
    // Only cells that exist in both the matrix and the lists are considered.
    const bool readable = in_cost_mat.type() == CV_64F && in_cost_mat.dims == 2;
    // Cells beyond the smaller of matrix size and list size never pair; a matrix that is not a
    // two-dimensional CV_64F one gives no pairs at all.
    const int rows = readable ? std::min(in_cost_mat.rows, static_cast<int>(in_out_last_object_list.size())) : 0;
    const int cols = readable ? std::min(in_cost_mat.cols, static_cast<int>(in_out_current_object_list.size())) : 0;
    // Each round links one row and one column; the loop ends when either list is empty, every
    // current record is linked or no cell qualifies.
    for (;;) {
        if (in_out_current_object_list.empty() || in_out_last_object_list.empty()) {
            return;
        }
        bool all_paired = true;
        for (const ObjMeta& object : in_out_current_object_list) {
            if (object.m_match_index == -1) {
                all_paired = false;
                break;
            }
        }
        if (all_paired) {
            return;
        }
        double best = cost_threshold + OBJECT_COMBINER_NO_MATCH_COST;
        int best_row = -1;
        int best_col = -1;
        for (int i = 0; i < rows; ++i) {
            if (in_out_last_object_list[static_cast<size_t>(i)].m_match_index != -1) {
                continue;
            }
            for (int j = 0; j < cols; ++j) {
                if (in_out_current_object_list[static_cast<size_t>(j)].m_match_index != -1) {
                    continue;
                }
                const double cost = in_cost_mat.at<double>(i, j);
                // Ties keep the first cell in row-major order because the comparison is strict.
                // Taking the lowest cell each round can differ from the smallest total: costs
                // [[0.2, 0.5], [0.3, 0.9]] pair (0, 0) then (1, 1), total 1.1, where (0, 1) and
                // (1, 0) total 0.8.
                if (cost != kOutOfGateMark && cost < cost_threshold && cost < best) {
                    best = cost;
                    best_row = i;
                    best_col = j;
                }
            }
        }
        if (best_row < 0) {
            return;
        }
        // Cross-links: the last-list record stores its column, the current record its row;
        // pair_lists reads both back to build the pairs.
        in_out_last_object_list[static_cast<size_t>(best_row)].m_match_index = best_col;
        in_out_current_object_list[static_cast<size_t>(best_col)].m_match_index = best_row;
    }
}

void match_two_object_list_v2(std::vector<ObjMeta>& in_object_list_1, std::vector<ObjMeta>& in_object_list_2,
                              match_type_t match_type, std::vector<match_object_pair_t>& out_match_pair,
                              cv::Mat& out_cost_mat, cv::Mat& out_world_distance_mat,
                              cv::Mat& out_sigmoid_world_distance_mat, cv::Mat& out_appearance_distance_mat,
                              cv::Mat& out_sigmoid_appearance_distance_mat) {
    // Pairs are replaced, not appended to.
    out_match_pair.clear();
    calculate_match_cost_world(in_object_list_1, in_object_list_2, match_type, out_cost_mat, out_world_distance_mat,
                               out_sigmoid_world_distance_mat, out_appearance_distance_mat,
                               out_sigmoid_appearance_distance_mat);
    // Merge costs are raw distances, so 76 is in distance units; a track cost is two sigmoid terms
    // summing below 2, so for non-negative appearance distances 50 passes every in-gate cell and
    // only the gate decides.
    const double threshold = match_type == MATCH_TYPE_WORLD_MERGE ? 76 : 50;
    pair_lists(in_object_list_1, in_object_list_2, out_cost_mat, threshold,
               "opencv_get_mat_point_double_value(out_cost_mat, cv::Point(pair.object1.m_match_index, "
               "pair.object2.m_match_index), pair.cost)",
               out_match_pair);
}

void print_match_pair_list(const char* list_name, const std::vector<match_object_pair_t>& in_match_pair_list) {
    // A null name prints as empty.
    track_log("match pair list:%s(%d)\n", list_name != nullptr ? list_name : "",
              static_cast<int>(in_match_pair_list.size()));
    for (const match_object_pair_t& pair : in_match_pair_list) {
        track_log("pair object1_valid:%s, object2_valid:%s, ", pair.object1_valid ? "true" : "false",
                  pair.object2_valid ? "true" : "false");
        // Only valid sides are printed, each as (m_X, m_Y, m_relative_height).
        if (pair.object1_valid) {
            track_log("object 1: (%.2f,%.2f,%.2f), ", pair.object1.m_X, pair.object1.m_Y,
                      pair.object1.m_relative_height);
        }
        if (pair.object2_valid) {
            track_log("object 2: (%.2f,%.2f,%.2f), ", pair.object2.m_X, pair.object2.m_Y,
                      pair.object2.m_relative_height);
        }
        track_log("cost:%.4f", pair.cost);
        track_log("\n");
    }
}

// ---------------------------------------------------------------------------
// ObjectCombiner

void ObjectCombiner::calc_cost(const std::vector<ObjMeta>& in_object_list_1,
                               const std::vector<ObjMeta>& in_object_list_2, match_type_t match_type,
                               cv::Mat& out_cost_mat, cv::Mat& world_distance_mat,
                               cv::Mat& sigmoid_world_distance_mat, cv::Mat& appearance_distance_mat,
                               cv::Mat& sigmoid_appearance_distance_mat) {
    // Passes false: unlike calculate_match_cost_world, no MATCH_TYPE_WORLD_TRACK_BUGGAGE cell is
    // ever inside the gate here.
    calculate_match_cost(in_object_list_1, in_object_list_2, match_type, false, out_cost_mat, world_distance_mat,
                         sigmoid_world_distance_mat, appearance_distance_mat, sigmoid_appearance_distance_mat);
}

void ObjectCombiner::calc_cost_single_frame(const std::vector<ObjMeta>& in_object_list_1,
                                            const std::vector<ObjMeta>& in_object_list_2,
                                            cv::Point3d fusion_world_distance_threshold, cv::Mat& out_cost_mat) {
    const int rows = static_cast<int>(in_object_list_1.size());
    const int cols = static_cast<int>(in_object_list_2.size());
    out_cost_mat = cv::Mat::zeros(rows, cols, CV_64F);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            double distance = 0;
            double sigmoid_distance = 0;
            world_distance_cost(in_object_list_1[static_cast<size_t>(i)].m_fusion_relative_location,
                                in_object_list_2[static_cast<size_t>(j)].m_fusion_relative_location,
                                fusion_world_distance_threshold, distance, sigmoid_distance);
            // Out-of-gate cells hold -1 from world_distance_cost, which the greedy pairing skips;
            // in-gate cells hold a sigmoid in [0, 1).
            out_cost_mat.at<double>(i, j) = sigmoid_distance;
        }
    }
}

void ObjectCombiner::greedy_pair_combine_single_frame(std::vector<ObjMeta>& in_object_list_1,
                                                      std::vector<ObjMeta>& in_object_list_2,
                                                      const cv::Mat& cost_mat,
                                                      std::vector<match_object_pair_t>& out_match_pair) {
    // For a matrix from calc_cost_single_frame every in-gate cell is below 1, so the threshold 76
    // excludes none and the gate alone limits the pairing.
    pair_lists(in_object_list_1, in_object_list_2, cost_mat, 76,
               "opencv_get_mat_point_double_value(cost_mat, cv::Point(pair.object1.m_match_index, "
               "pair.object2.m_match_index), pair.cost)",
               out_match_pair);
}

void ObjectCombiner::fusion_object_list_step1(const std::vector<match_object_pair_t>& in_match_pair,
                                              std::vector<ObjMeta>& out_object_list) {
    // Replaces the list; pairs with no valid side are skipped, so the output holds one record per
    // remaining pair, in pair order.
    out_object_list.clear();
    for (const match_object_pair_t& pair : in_match_pair) {
        if (!pair.object1_valid && !pair.object2_valid) {
            continue;
        }
        ObjMeta object = fused_object_of_pair(pair);
        // List 1's hash text becomes the CNN head hash and list 2's the foreground hash; a missing
        // side leaves its text empty.
        object.current_cnn_head_hash = pair.object1_valid ? pair.object1.current_hash : std::string();
        object.current_disp_foreground_hash = pair.object2_valid ? pair.object2.current_hash : std::string();
        out_object_list.push_back(object);
    }
}

void ObjectCombiner::fusion_object_list_step2(const std::vector<match_object_pair_t>& in_match_pair,
                                              std::vector<ObjMeta>& out_object_list) {
    out_object_list.clear();
    for (const match_object_pair_t& pair : in_match_pair) {
        if (!pair.object1_valid && !pair.object2_valid) {
            continue;
        }
        ObjMeta object = fused_object_of_pair(pair);
        // Here list 1's hash text becomes current_kdu1_hash and list 2's current_kdu2_hash, each
        // empty when its side is missing.
        object.current_kdu1_hash = pair.object1_valid ? pair.object1.current_hash : std::string();
        object.current_kdu2_hash = pair.object2_valid ? pair.object2.current_hash : std::string();
        // The head and foreground texts stay those list 1 carried from step 1; without
        // list 1 there are none.
        if (!pair.object1_valid) {
            object.current_cnn_head_hash.clear();
            object.current_disp_foreground_hash.clear();
        }
        // The body hash repeats current_kdu2_hash, so it is empty when list 2 had no record.
        object.current_cnn_body_hash = object.current_kdu2_hash;
        out_object_list.push_back(object);
    }
}
