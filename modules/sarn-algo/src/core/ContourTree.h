#pragma once

// Head-shaped objects of a disparity foreground, found by slicing the foreground at
// every disparity level. Level 0 holds the outlines of all foreground regions; level
// k the outlines of the parts above k inside the outlines of level k - 1. A head is
// the highest node of a branch that still has a head-like size and shape; up to
// three enclosing nodes are kept with it.
//
// "Inside": the first point of one contour lies inside or on the other
// (contour_is_within_contour).

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoordinateTransformer.h"
#include "core/CoreTypes.h"
#include "core/GroundHeightCurve.h"
#include "core/ObjMeta.h"

typedef enum contour_node_status_t : uint32_t {
    CONTOUR_NODE_STATUS_UNDEFINED = 0,
    CONTOUR_NODE_STATUS_YES = 1,
    CONTOUR_NODE_STATUS_NO = 2
} contour_node_status_t;

// One contour of one level.
class ContourNode {
public:
    ContourNode() = default;
    ContourNode(int in_depth, const std::vector<cv::Point>& in_contour) : depth(in_depth), contour(in_contour) {}

    // Contour area, computed on first use (0 when it cannot be computed).
    double get_area();
    // Width / height (single precision) of the minimum-area rotated rectangle,
    // computed on first use; 0 (not stored) for a rectangle without height.
    double get_aspect_ratio();

    int depth = 0;
    std::vector<cv::Point> contour;
    double area = 0.0;
    double aspect_ratio = 0.0;
    contour_node_status_t is_candidate_head = CONTOUR_NODE_STATUS_UNDEFINED;
    contour_node_status_t has_candidate_child = CONTOUR_NODE_STATUS_UNDEFINED;
};

typedef struct ContourLayer {
    int depth = 0;
    std::vector<ContourNode> contour_list;
} ContourLayer;

typedef struct candidate_object_contour_t {
    ContourNode head_node;
    std::vector<ContourNode> related_nodes;  // enclosing nodes, nearest first, at most 3
} candidate_object_contour_t;

class ContourTree {
public:
    explicit ContourTree(const track_core_config_t& in_config_params);

    // load_foreground_image, then to_object_list with the stored configuration.
    void foreground_image_to_object_list(const cv::Mat& in_foreground_image,
                                         std::vector<ObjMeta>& out_current_object_list,
                                         const CoordinateTransformer* in_coordinate_transformer,
                                         const GroundHeightCurve* in_height_curve);
    // Builds the layers of a 16-bit signed foreground (nothing changes when the
    // stored configuration is invalid).
    void load_foreground_image(const cv::Mat& in_foreground_image);
    // Candidate heads to objects with confidences; out_current_object_list is
    // replaced and out_contour_list becomes a copy of the layers.
    void to_object_list(const track_core_config_t& in_config_params, std::vector<ObjMeta>& out_current_object_list,
                        std::vector<ContourLayer>& out_contour_list,
                        const CoordinateTransformer* in_coordinate_transformer,
                        const GroundHeightCurve* in_height_curve);
    // Settles the node statuses from the highest layer down and appends one entry per head.
    void find_candidate_object_contours(std::vector<candidate_object_contour_t>& out_object_contour_node_list,
                                        const track_core_config_t& in_config_params);
    void candidate_object_contour_to_object_list(const std::vector<candidate_object_contour_t>& in_object_contours,
                                                 std::vector<ObjMeta>& out_object_list,
                                                 std::vector<candidate_object_contour_t>& out_object_contours,
                                                 const track_core_config_t& in_config_params,
                                                 const GroundHeightCurve* in_height_curve,
                                                 const CoordinateTransformer* in_coordinate_transformer);
    // The node's highest point (world x, y, height and image point) into out_object.
    bool contour_node_to_object(const ContourNode& in_node, const CoordinateTransformer* in_coordinate_transformer,
                                const GroundHeightCurve* in_heightcuve, ObjMeta& out_object);
    // Head test (area at least 60, aspect ratio within 0.2 .. 5), cached in the node.
    bool contour_node_is_candidate_head(ContourNode& node);
    bool contour_node_has_candidate_child(const ContourNode& node);
    bool contour_node_has_candidate_child_v2(const ContourNode& node) const;
    void descendant_of_node(const track_core_config_t& in_config_params,
                            const CoordinateTransformer* in_coordinate_transformer, const ContourNode& in_node,
                            ContourNode& out_highest_unique_node);
    void push_contours(int depth, const std::vector<std::vector<cv::Point>>& contour_list);
    void filter_contour_list(std::vector<std::vector<cv::Point>>& in_out_contour_list, int depth);
    void cnn_contour_to_object_list(const cv::Mat& in_disparity_image,
                                    const std::vector<inner_cnn_object_t>& in_cnn_object_list,
                                    std::vector<ObjMeta>& out_current_object_list);
    void print_tree_list();

    std::vector<ContourLayer> m_contour_list;
    track_core_config_t m_config_params;
    cv::Mat m_foreground_image;
};

bool contours_are_the_same(const std::vector<cv::Point>& in_contour1, const std::vector<cv::Point>& in_contour2);
bool parent_of_contour_node(const ContourNode& in_child_node, const std::vector<ContourLayer>& in_contour_list,
                            ContourNode& out_parent_node);
void children_of_contour_node(const ContourNode& in_parent_node, const std::vector<ContourLayer>& in_contour_list,
                              std::vector<ContourNode>& out_children_node_list);
void contour_node_list_to_contours(const std::vector<ContourNode>& in_contour_list,
                                   std::vector<std::vector<cv::Point>>& out_contour_list);

// Scores in 0 .. 1.
double height_confidence_of_object(const ObjMeta& in_object);
double circularity_of_contour_node(const ContourNode& in_node);
double circularity_confidence_of_contour(const ContourNode& in_node);
double circularity_confidence_of_object_contour(const candidate_object_contour_t& in_object_contour);
double area_confidence_of_contour(const ContourNode& in_node);
double area_confidence_of_object_contour(const candidate_object_contour_t& in_object_contour);
double confidence_of_object(const ObjMeta& in_object, const candidate_object_contour_t& in_object_contour,
                            const std::vector<ContourLayer>& in_contour_list,
                            const track_core_config_t& in_config_params);

// Debug pictures.
void save_contour_list_image(const std::string& image_name, const cv::Mat& in_image,
                             const std::vector<std::vector<cv::Point>>& contour_list);
void show_candidate_contours(const cv::Mat& in_foreground_image,
                             const std::vector<candidate_object_contour_t>& candidiate_object_contour_list);
