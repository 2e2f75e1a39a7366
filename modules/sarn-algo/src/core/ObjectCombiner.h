#pragma once

// Pairs two lists of object records by cost and merges the pairs: detectors of one
// frame (single-frame combination) and last frame's lines with this frame's
// measurements (tracking). The pairing state lives in the records' m_match_index.

#include <vector>

#include <opencv2/core.hpp>

#include "core/ObjMeta.h"

typedef enum match_type_t : int {
    MATCH_TYPE_SINGLE_FRAME = 0,
    MATCH_TYPE_WORLD_MERGE = 1,
    MATCH_TYPE_WORLD_TRACK = 2,
    MATCH_TYPE_WORLD_TRACK_BUGGAGE = 3,
    MATCH_TYPE_IMAGE = 4
} match_type_t;

typedef struct cost_result_t {
    double cost = 0.0;
    double world_distance = 0.0;
    double sigmoid_world_distance = 0.0;
    double appearance_distance = 0.0;
    double sigmoid_appearance_distance = 0.0;
} cost_result_t;

typedef struct match_object_pair_t {
    bool object1_valid = false;
    ObjMeta object1;
    bool object2_valid = false;
    ObjMeta object2;
    double cost = 0.0;
} match_object_pair_t;

// Cost of a pair outside the gate or without a cost of its type.
constexpr double OBJECT_COMBINER_NO_MATCH_COST = 150.0;

// Gated Euclidean distance and its sigmoid (k 0.08); both -1 when any axis
// difference is not strictly below the threshold.
void world_distance_cost(const cv::Point3d& object1_location, const cv::Point3d& object2_location,
                         const cv::Point3d& distance_threshold, double& out_world_distance,
                         double& out_sigmoid_world_distance);

// Appearance distance and its sigmoid (k 5).
void appearance_distance_cost(const std::vector<cv::Mat>& object1_appearance,
                              const std::vector<cv::Mat>& object2_appearance, double& out_appearance_distance,
                              double& out_sigmoid_appearance_distance);

// Cost of one pair under a match type (150 and zero distances where the type has none).
void cost_between_head_pair(const ObjMeta& in_object1, const ObjMeta& in_object2, match_type_t match_type,
                            cost_result_t& cost_result);

// The five |list 1| x |list 2| matrices of a tracking match; the cost of a pair
// outside the type's gate is 150.
void calculate_match_cost_world(const std::vector<ObjMeta>& in_object_list_1,
                                const std::vector<ObjMeta>& in_object_list_2, match_type_t match_type,
                                cv::Mat& out_cost_mat, cv::Mat& world_distance_mat,
                                cv::Mat& sigmoid_world_distance_mat, cv::Mat& appearance_distance_mat,
                                cv::Mat& sigmoid_appearance_distance_mat);

// Greedy pairing on a cost matrix (rows list 1, columns list 2): repeatedly the
// smallest cost below cost_threshold between two unpaired records (ties: lowest row,
// then lowest column; the mark -1 never pairs). Sets m_match_index on both lists;
// the caller sets it to -1 first.
void obj_track_match_greedy(const cv::Mat& in_cost_mat, std::vector<ObjMeta>& in_out_last_object_list,
                            std::vector<ObjMeta>& in_out_current_object_list, double cost_threshold);

// Cost, greedy pairing (threshold 76 for world merge, 50 otherwise) and the pair
// list: one pair per list-1 record in order, then one per unpaired list-2 record.
void match_two_object_list_v2(std::vector<ObjMeta>& in_object_list_1, std::vector<ObjMeta>& in_object_list_2,
                              match_type_t match_type, std::vector<match_object_pair_t>& out_match_pair,
                              cv::Mat& out_cost_mat, cv::Mat& out_world_distance_mat,
                              cv::Mat& out_sigmoid_world_distance_mat, cv::Mat& out_appearance_distance_mat,
                              cv::Mat& out_sigmoid_appearance_distance_mat);

void print_match_pair_list(const char* list_name, const std::vector<match_object_pair_t>& in_match_pair_list);

class ObjectCombiner {
public:
    // As calculate_match_cost_world, except that luggage tracking has no gate (every
    // pair costs 150).
    void calc_cost(const std::vector<ObjMeta>& in_object_list_1, const std::vector<ObjMeta>& in_object_list_2,
                   match_type_t match_type, cv::Mat& out_cost_mat, cv::Mat& world_distance_mat,
                   cv::Mat& sigmoid_world_distance_mat, cv::Mat& appearance_distance_mat,
                   cv::Mat& sigmoid_appearance_distance_mat);

    // Sigmoid world distance of the fusion locations inside the gate, -1 outside.
    void calc_cost_single_frame(const std::vector<ObjMeta>& in_object_list_1,
                                const std::vector<ObjMeta>& in_object_list_2,
                                cv::Point3d fusion_world_distance_threshold, cv::Mat& out_cost_mat);

    // Pairing (threshold 76) and pair list, appended to out_match_pair.
    void greedy_pair_combine_single_frame(std::vector<ObjMeta>& in_object_list_1,
                                          std::vector<ObjMeta>& in_object_list_2, const cv::Mat& cost_mat,
                                          std::vector<match_object_pair_t>& out_match_pair);

    // Merges: heads with disparity-foreground heads (step 1), then with body heads (step 2).
    void fusion_object_list_step1(const std::vector<match_object_pair_t>& in_match_pair,
                                  std::vector<ObjMeta>& out_object_list);
    void fusion_object_list_step2(const std::vector<match_object_pair_t>& in_match_pair,
                                  std::vector<ObjMeta>& out_object_list);
};
