/*
 * Finds head-shaped blobs in a disparity foreground image by building a layered contour tree, then
 * turns them into scored object records. load_foreground_image thresholds the image at each
 * disparity level from 0 upward, searching each level only inside the kept contours of the
 * previous level, and stores one layer per level while head-shaped contours remain.
 * find_candidate_object_contours walks the layers from deepest to shallowest and marks as a head
 * each head-shaped contour that holds no head-marked or head-holding contour, recording up to
 * three enclosing contours with it. Each head is converted to a world position and height and gets
 * a confidence averaged from area, height and circularity scores. The layers live in
 * m_contour_list and the image in m_foreground_image, so loading comes before conversion, as
 * foreground_image_to_object_list does.
 */
#include "core/ContourTree.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/HeadLocation.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/saturate.h"
#include "core/utils.h"

namespace {

// Smallest contour area that can be a head; an area of exactly 60 passes.
constexpr double kMinHeadArea = 60;
// The aspect-ratio bounds of a head: the single-precision 0.2 and its reciprocal.
const double kMinHeadAspect = static_cast<double>(0.2f);
const double kMaxHeadAspect = 1.0 / static_cast<double>(0.2f);
constexpr double kFourPi = 12.566370614359172;
constexpr double kScoreWeight = 0.3333333333333333;

// Logs a failed check with its expression, this file, the given line and the flag false; callers
// then skip the item or return a default.
void silent(const char* expression, unsigned line) {
    track_assert_impl_log(expression, __FILE__, line, false);
}

// 0 below low and from high on, 1 from full to fall, rising and falling linearly between.
double trapezoid(double v, double low, double full, double fall, double high) {
    // With 70, 130, 200, 240: 100 gives (100 - 70) / 60 = 0.5, 150 gives 1, 220 gives (240 - 220)
    // / 40 = 0.5, and 240 gives 0.
    if (v < low) {
        return 0;
    }
    if (v < full) {
        return (v - low) / (full - low);
    }
    if (v < fall) {
        return 1;
    }
    if (v < high) {
        return (high - v) / (high - fall);
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// ContourNode

double ContourNode::get_area() {
    // Zero marks the area as not yet computed, so a contour whose true area is 0, or whose
    // computation fails, is computed again on each call.
    if (area == 0) {
        double value = 0;
        if (opencv_contour_area(contour, value)) {
            area = value;
        } else {
            silent("opencv_contour_area(contour, area)", __LINE__);
        }
    }
    return area;
}

double ContourNode::get_aspect_ratio() {
    // Only a positive ratio is cached; a ratio of 0 is recomputed on the next call.
    if (aspect_ratio > 0) {
        return aspect_ratio;
    }
    cv::RotatedRect rect;
    if (!opencv_min_area_rect(contour, rect)) {
        silent("opencv_min_area_rect(contour, rotated_rect)", __LINE__);
    }
    // A zero height gives 0, which fails the aspect bounds in contour_node_is_candidate_head.
    if (rect.size.height == 0) {
        return 0;
    }
    // The division is done in single precision and then widened to double.
    aspect_ratio = static_cast<double>(rect.size.width / rect.size.height);
    return aspect_ratio;
}

// ---------------------------------------------------------------------------
// Free helpers

bool contours_are_the_same(const std::vector<cv::Point>& in_contour1, const std::vector<cv::Point>& in_contour2) {
    // Contours are equal only with the same number of points in the same order, so the same
    // outline starting at another point counts as different; each mismatch is logged.
    if (in_contour1.size() != in_contour2.size()) {
        silent("in_contour1.size() == in_contour2.size()", __LINE__);
        return false;
    }
    for (size_t i = 0; i < in_contour1.size(); ++i) {
        if (in_contour1[i] != in_contour2[i]) {
            silent("in_contour1[i] == in_contour2[i]", __LINE__);
            return false;
        }
    }
    return true;
}

bool parent_of_contour_node(const ContourNode& in_child_node, const std::vector<ContourLayer>& in_contour_list,
                            ContourNode& out_parent_node) {
    // Returns a copy of the first node, in layer order, that lies one level shallower and contains
    // the child.
    for (const ContourLayer& layer : in_contour_list) {
        for (const ContourNode& node : layer.contour_list) {
            if (node.depth == in_child_node.depth - 1 && contour_is_within_contour(in_child_node.contour, node.contour)) {
                out_parent_node = node;
                return true;
            }
        }
    }
    return false;
}

void children_of_contour_node(const ContourNode& in_parent_node, const std::vector<ContourLayer>& in_contour_list,
                              std::vector<ContourNode>& out_children_node_list) {
    for (const ContourLayer& layer : in_contour_list) {
        for (const ContourNode& node : layer.contour_list) {
            // Appends every contained node one level deeper, without clearing the output.
            if (node.depth == in_parent_node.depth + 1 && contour_is_within_contour(node.contour, in_parent_node.contour)) {
                out_children_node_list.push_back(node);
            }
        }
    }
}

void contour_node_list_to_contours(const std::vector<ContourNode>& in_contour_list,
                                   std::vector<std::vector<cv::Point>>& out_contour_list) {
    for (const ContourNode& node : in_contour_list) {
        out_contour_list.push_back(node.contour);
    }
}

double height_confidence_of_object(const ObjMeta& in_object) {
    // Whole units of height, as the table was made; a height that is not finite or lies
    // beyond the int range is off the table.
    int height = 0;
    // Example: 100.9 truncates to 100 and scores 0.5, 165 scores 1, and 250 scores 0.
    if (!trunc_fits_int(in_object.m_relative_height, height)) {
        return 0.0;
    }
    return trapezoid(height, 70, 130, 200, 240);
}

double circularity_of_contour_node(const ContourNode& in_node) {
    // get_area is not const and caches into its node, so it runs on a copy and the caller's node
    // is left unchanged.
    ContourNode node = in_node;
    const double area = node.get_area();
    if (node.contour.empty()) {
        return 0;
    }
    // The perimeter is taken as closed. 4π·area/perimeter² is 1 for a circle and smaller for other
    // shapes: a 10 by 10 square gives 4π·100/1600, about 0.785.
    const double perimeter = cv::arcLength(node.contour, true);
    // A contour of zero length gives 0 instead of dividing by zero.
    if (perimeter <= 0) {
        return 0;
    }
    return kFourPi * area / (perimeter * perimeter);
}

double circularity_confidence_of_contour(const ContourNode& in_node) {
    const double circularity = circularity_of_contour_node(in_node);
    // Below 0.7 the score scales linearly, so 0.35 gives 0.5; from 0.7 up it is 1.
    return circularity < 0.7 ? circularity / 0.7 : 1;
}

double circularity_confidence_of_object_contour(const candidate_object_contour_t& in_object_contour) {
    // The best score among the head and its enclosing contours is the one that counts.
    double best = circularity_confidence_of_contour(in_object_contour.head_node);
    for (const ContourNode& node : in_object_contour.related_nodes) {
        best = std::max(best, circularity_confidence_of_contour(node));
    }
    return best;
}

double area_confidence_of_contour(const ContourNode& in_node) {
    ContourNode node = in_node;
    // Example: an area of 150 scores 0.5, 1000 scores 1, 3000 scores 0.5, and 4000 or more scores
    // 0.
    return trapezoid(node.get_area(), 100, 200, 2000, 4000);
}

double area_confidence_of_object_contour(const candidate_object_contour_t& in_object_contour) {
    // When an enclosing contour was found, the nearest one is scored instead of the head itself.
    if (!in_object_contour.related_nodes.empty()) {
        return area_confidence_of_contour(in_object_contour.related_nodes.front());
    }
    return area_confidence_of_contour(in_object_contour.head_node);
}

double confidence_of_object(const ObjMeta& in_object, const candidate_object_contour_t& in_object_contour,
                            const std::vector<ContourLayer>& /*in_contour_list*/,
                            const track_core_config_t& /*in_config_params*/) {
    // The result is the mean of three scores, each in 0..1: area 1, height 0.5 and circularity 1
    // give about 0.833.
    return area_confidence_of_object_contour(in_object_contour) * kScoreWeight +
           height_confidence_of_object(in_object) * kScoreWeight +
           circularity_confidence_of_object_contour(in_object_contour) * kScoreWeight;
}

void save_contour_list_image(const std::string& image_name, const cv::Mat& in_image,
                             const std::vector<std::vector<cv::Point>>& contour_list) {
    // Multiplies the disparities by 8 so that small values show; for an 8-bit image, OpenCV
    // saturates results above 255.
    cv::Mat picture = in_image * 8;
    cv::drawContours(picture, contour_list, -1, cv::Scalar(255), 1, cv::LINE_8);
    opencv_imwrite(image_name, picture);
}

void show_candidate_contours(const cv::Mat& in_foreground_image,
                             const std::vector<candidate_object_contour_t>& candidiate_object_contour_list) {
    std::vector<std::vector<cv::Point>> contours;
    for (const candidate_object_contour_t& candidate : candidiate_object_contour_list) {
        contours.push_back(candidate.head_node.contour);
    }
    // Draws on a clone so the caller's image stays unchanged; each candidate's head contour is
    // filled with 255.
    cv::Mat picture = in_foreground_image.clone();
    cv::drawContours(picture, contours, -1, cv::Scalar(255), cv::FILLED);
    show_disparity_image("candidate contours", picture, 8);
}

// ---------------------------------------------------------------------------
// ContourTree

ContourTree::ContourTree(const track_core_config_t& in_config_params) : m_config_params(in_config_params) {}

void ContourTree::foreground_image_to_object_list(const cv::Mat& in_foreground_image,
                                                  std::vector<ObjMeta>& out_current_object_list,
                                                  const CoordinateTransformer* in_coordinate_transformer,
                                                  const GroundHeightCurve* in_height_curve) {
    // Loading rebuilds the layers that to_object_list reads; the copy of the layers it hands back
    // is not kept here.
    load_foreground_image(in_foreground_image);
    std::vector<ContourLayer> layers;
    to_object_list(m_config_params, out_current_object_list, layers, in_coordinate_transformer, in_height_curve);
}

void ContourTree::load_foreground_image(const cv::Mat& in_foreground_image) {
    // An invalid configuration leaves the previous image and layers in place.
    if (!core_config_is_valid(m_config_params)) {
        track_assert_impl_log("core_config_is_valid(m_config_params)", __FILE__, __LINE__, true);
        return;
    }
    m_foreground_image = in_foreground_image.clone();
    m_contour_list.clear();
    std::vector<std::vector<cv::Point>> last_contour_list;
    // Pass t keeps pixels above t. The loop stops at disparity_range or at the first level with no
    // head-shaped contour, so layer i always holds depth i.
    for (int depth_threshold = 0; depth_threshold < m_config_params.camera.disparity_range; ++depth_threshold) {
        std::vector<std::vector<cv::Point>> current_contour_list;
        // Level 0 searches the whole image for contours of the non-zero pixels; a failure here
        // ends loading with no layers.
        if (depth_threshold == 0) {
            cv::Mat threshold_foreground;
            if (!opencv_threshold(m_foreground_image, threshold_foreground, depth_threshold,
                                  cv::ThresholdTypes::THRESH_TOZERO)) {
                track_assert_impl_log("opencv_threshold(m_foreground_image, threshold_foreground, depth_threshold, "
                                      "cv::ThresholdTypes::THRESH_TOZERO)",
                                      __FILE__, __LINE__, true);
                return;
            }
            if (!opencv_find_contours(threshold_foreground, current_contour_list)) {
                track_assert_impl_log("opencv_find_contours(threshold_foreground, current_contour_list)", __FILE__,
                                      __LINE__, true);
                return;
            }
        } else {
            // Deeper levels search only the bounding box of each contour kept at the previous
            // level; a contour whose step fails is skipped and the others still run.
            for (const std::vector<cv::Point>& last_contour : last_contour_list) {
                cv::Rect bounding_rect;
                if (!opencv_contour_bounding_rect(last_contour, bounding_rect)) {
                    silent("opencv_contour_bounding_rect(last_contour, bounding_rect)", __LINE__);
                    continue;
                }
                cv::Mat last_contour_image;
                if (!opencv_submat(m_foreground_image, bounding_rect, last_contour_image)) {
                    silent("opencv_submat(m_foreground_image, bounding_rect, last_contour_image)", __LINE__);
                    continue;
                }
                cv::Mat threshold_foreground;
                if (!opencv_threshold(last_contour_image, threshold_foreground, depth_threshold,
                                      cv::ThresholdTypes::THRESH_TOZERO)) {
                    track_assert_impl_log("opencv_threshold(last_contour_image, threshold_foreground, "
                                          "depth_threshold, cv::ThresholdTypes::THRESH_TOZERO)",
                                          __FILE__, __LINE__, true);
                    continue;
                }
                std::vector<std::vector<cv::Point>> contours;
                // The offset puts the found points back into full-image coordinates, which the
                // containment test and all later steps use.
                if (!opencv_find_contours(threshold_foreground, contours,
                                          cv::Point(bounding_rect.x, bounding_rect.y))) {
                    track_assert_impl_log("opencv_find_contours(threshold_foreground, contours, "
                                          "cv::Point(bounding_rect.x, bounding_rect.y))",
                                          __FILE__, __LINE__, true);
                    continue;
                }
                for (const std::vector<cv::Point>& contour : contours) {
                    // The box can also hold parts of other blobs, so only contours inside the
                    // parent contour are kept.
                    if (contour_is_within_contour(contour, last_contour)) {
                        current_contour_list.push_back(contour);
                    }
                }
            }
        }
        // Contours that fail the head shape test are dropped here and are never searched at deeper
        // levels, so everything inside them is lost.
        filter_contour_list(current_contour_list, depth_threshold);
        push_contours(depth_threshold, current_contour_list);
        last_contour_list = current_contour_list;
        // A level with nothing kept adds no layer and ends the loop.
        if (last_contour_list.empty()) {
            break;
        }
    }
}

void ContourTree::filter_contour_list(std::vector<std::vector<cv::Point>>& in_out_contour_list, int depth) {
    std::vector<std::vector<cv::Point>> kept;
    for (const std::vector<cv::Point>& contour : in_out_contour_list) {
        // A fresh node is built for each contour, so the shape test is computed rather than read
        // from a cache.
        ContourNode node(depth, contour);
        if (!contour_node_is_candidate_head(node)) {
            continue;
        }
        bool duplicate = false;
        for (const std::vector<cv::Point>& other : kept) {
            // Drops a contour equal, point for point, to one already kept; the rest keep their
            // order.
            if (contours_are_the_same(other, contour)) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) {
            kept.push_back(contour);
        }
    }
    in_out_contour_list.swap(kept);
}

void ContourTree::push_contours(int depth, const std::vector<std::vector<cv::Point>>& contour_list) {
    if (contour_list.empty()) {
        return;
    }
    ContourLayer layer;
    layer.depth = depth;
    for (const std::vector<cv::Point>& contour : contour_list) {
        layer.contour_list.emplace_back(depth, contour);
    }
    m_contour_list.push_back(layer);
}

bool ContourTree::contour_node_is_candidate_head(ContourNode& node) {
    // A status of YES or NO is a cached answer; any other status means the node has not been
    // judged yet.
    if (node.is_candidate_head == CONTOUR_NODE_STATUS_YES || node.is_candidate_head == CONTOUR_NODE_STATUS_NO) {
        return node.is_candidate_head == CONTOUR_NODE_STATUS_YES;
    }
    // Head-shaped means an area of at least 60 and an aspect ratio within the reciprocal bounds.
    // For example, area 80 with ratio 0.5 passes, and area 80 with ratio 0 fails.
    bool head = node.get_area() >= kMinHeadArea;
    if (head) {
        const double aspect_ratio = node.get_aspect_ratio();
        head = !(aspect_ratio < kMinHeadAspect || aspect_ratio > kMaxHeadAspect);
    }
    node.is_candidate_head = head ? CONTOUR_NODE_STATUS_YES : CONTOUR_NODE_STATUS_NO;
    return head;
}

bool ContourTree::contour_node_has_candidate_child(const ContourNode& node) {
    for (ContourLayer& layer : m_contour_list) {
        if (layer.depth != node.depth + 1) {
            continue;
        }
        for (ContourNode& child : layer.contour_list) {
            // This call can judge the child and cache its status, so it writes into
            // m_contour_list.
            if (contour_is_within_contour(child.contour, node.contour) && contour_node_is_candidate_head(child)) {
                return true;
            }
        }
    }
    return false;
}

bool ContourTree::contour_node_has_candidate_child_v2(const ContourNode& node) const {
    for (const ContourLayer& layer : m_contour_list) {
        if (layer.depth != node.depth + 1) {
            continue;
        }
        for (const ContourNode& child : layer.contour_list) {
            // Reads only stored statuses, so the layer one deeper must already be marked;
            // find_candidate_object_contours marks from the deepest layer up for this reason.
            if (contour_is_within_contour(child.contour, node.contour) &&
                (child.is_candidate_head == CONTOUR_NODE_STATUS_YES ||
                 child.has_candidate_child == CONTOUR_NODE_STATUS_YES)) {
                return true;
            }
        }
    }
    return false;
}

void ContourTree::find_candidate_object_contours(std::vector<candidate_object_contour_t>& out_object_contour_node_list,
                                                 const track_core_config_t& /*in_config_params*/) {
    // Layer 0 is never examined, so fewer than two layers give no candidates. The output is
    // appended to, not cleared.
    if (m_contour_list.size() < 2) {
        return;
    }
    // Goes from the deepest layer first, so each node's children are marked before the node
    // itself; index 0 is left out.
    for (size_t index = m_contour_list.size() - 1; index >= 1; --index) {
        ContourLayer& layer = m_contour_list[index];
        for (ContourNode& node : layer.contour_list) {
            // A node holding a head, or a head-holding node, is not itself a head. So if
            // head-shaped contours are nested at depths 3, 4 and 5, only the one at depth 5
            // becomes a head.
            if (contour_node_has_candidate_child_v2(node)) {
                node.is_candidate_head = CONTOUR_NODE_STATUS_NO;
                node.has_candidate_child = CONTOUR_NODE_STATUS_YES;
            } else {
                node.has_candidate_child = CONTOUR_NODE_STATUS_NO;
                node.is_candidate_head =
                    contour_node_is_candidate_head(node) ? CONTOUR_NODE_STATUS_YES : CONTOUR_NODE_STATUS_NO;
            }
        }
        for (const ContourNode& node : layer.contour_list) {
            if (node.is_candidate_head != CONTOUR_NODE_STATUS_YES) {
                continue;
            }
            candidate_object_contour_t entry;
            entry.head_node = node;
            ContourNode current = node;
            // Records up to three enclosing contours, nearest first: a head at depth 7 records
            // nodes at depths 6, 5 and 4, and one at depth 2 records nodes at depths 1 and 0.
            for (int step = 0; step < 3; ++step) {
                ContourNode parent;
                if (!parent_of_contour_node(current, m_contour_list, parent)) {
                    break;
                }
                if (parent.depth == current.depth && contours_are_the_same(parent.contour, current.contour)) {
                    break;
                }
                entry.related_nodes.push_back(parent);
                current = parent;
            }
            out_object_contour_node_list.push_back(entry);
        }
    }
}

void ContourTree::descendant_of_node(const track_core_config_t& /*in_config_params*/,
                                     const CoordinateTransformer* in_coordinate_transformer,
                                     const ContourNode& in_node, ContourNode& out_highest_unique_node) {
    // Climbs from in_node into nested contours one depth at a time. A contained node is taken only
    // if its centroid maps to a world point and its area is at least 100, or at least 150 when the
    // truncated world height is above 180: height 185.7 with area 120 is refused.
    ContourNode found = in_node;
    int depth_sought = in_node.depth + 1;
    for (;;) {
        int climbs = 0;
        for (ContourLayer& layer : m_contour_list) {
            for (ContourNode& node : layer.contour_list) {
                if (node.depth != depth_sought || !contour_is_within_contour(node.contour, found.contour)) {
                    continue;
                }
                cv::Point centroid;
                if (!centroid_of_contour(node.contour, centroid)) {
                    silent("centroid_of_contour(node.contour, centroid)", __LINE__);
                    continue;
                }
                cv::Point3d world;
                if (in_coordinate_transformer == nullptr ||
                    !in_coordinate_transformer->image_point_to_world_point(centroid.x, centroid.y, node.depth, world)) {
                    silent("in_coordinate_transformer->image_point_to_world_point(centroid.x, centroid.y, node.depth, "
                           "world_location)",
                           __LINE__);
                    continue;
                }
                const double area = node.get_area();
                int world_z = 0;
                if (!trunc_fits_int(world.z, world_z)) {
                    silent("trunc_fits_int(world_location.z, world_z)", __LINE__);
                    continue;
                }
                if (area < 100 || (world_z > 180 && area < 150)) {
                    continue;
                }
                // A match moves found and depth_sought at once, so layers later in the same pass
                // are tested against the new node, and one pass can match several times.
                found = node;
                ++depth_sought;
                ++climbs;
            }
        }
        // Another pass runs only after exactly one match. No match, or more than one, ends the
        // search with found at the last match; a null transformer matches nothing and returns
        // in_node.
        if (climbs != 1) {
            break;
        }
    }
    out_highest_unique_node = found;
}

bool ContourTree::contour_node_to_object(const ContourNode& in_node,
                                         const CoordinateTransformer* in_coordinate_transformer,
                                         const GroundHeightCurve* in_heightcuve, ObjMeta& out_object) {
    cv::Point3i head_point;
    cv::Point3d world_location;
    cv::Point3i centroid_point;
    std::vector<cv::Point3i> search_line;
    // The search reads m_foreground_image, which is the image of the last load.
    if (!head_location_in_box(box_corners_of_contour(in_node.contour), m_foreground_image, in_coordinate_transformer,
                              in_heightcuve, head_point, world_location, centroid_point, search_line)) {
        silent("max_height_location_in_contour(in_node.contour, m_foreground_image, in_coordinate_transformer, "
               "in_heightcuve, head_image_point, max_point_world_location, centroid_point, search_line)",
               __LINE__);
        // On failure, none of out_object's fields have been set.
        return false;
    }
    out_object.m_X = world_location.x;
    out_object.m_Y = world_location.y;
    out_object.m_absolute_height = world_location.z;
    out_object.m_image_location = head_point;
    out_object.m_centroid_point = centroid_point;
    out_object.m_search_line = search_line;
    // The record carries no network detection; its type is set to background.
    out_object.m_cnn_bb.type = CNN_OBJECT_TYPE_BACKGROUND;
    return true;
}

void ContourTree::candidate_object_contour_to_object_list(
    const std::vector<candidate_object_contour_t>& in_object_contours, std::vector<ObjMeta>& out_object_list,
    std::vector<candidate_object_contour_t>& out_object_contours, const track_core_config_t& /*in_config_params*/,
    const GroundHeightCurve* in_height_curve, const CoordinateTransformer* in_coordinate_transformer) {
    for (const candidate_object_contour_t& entry : in_object_contours) {
        ObjMeta object;
        // A failed conversion drops the entry from both outputs, so they stay index-aligned for
        // the confidence step in to_object_list.
        if (!contour_node_to_object(entry.head_node, in_coordinate_transformer, in_height_curve, object)) {
            silent("contour_node_to_object(object_contour.head_node, in_coordinate_transformer, in_height_curve, "
                   "object)",
                   __LINE__);
            continue;
        }
        if (in_height_curve != nullptr) {
            // Whole units of position and height; a value that is not finite or lies
            // beyond the int range refuses the entry.
            int x = 0;
            int y = 0;
            int relative_height = 0;
            // Example: X 12.8 and Y -3.4 become 12 and -3 for the curve lookup, while the record
            // keeps its own unrounded X and Y.
            if (!trunc_fits_int(object.m_X, x) || !trunc_fits_int(object.m_Y, y)) {
                silent("trunc_fits_int(object.m_X, x) && trunc_fits_int(object.m_Y, y)", __LINE__);
                continue;
            }
            if (!trunc_fits_int(in_height_curve->get_relative_height(object.m_absolute_height, cv::Point2d(x, y)),
                                relative_height)) {
                silent("trunc_fits_int(in_height_curve->get_relative_height(object.m_absolute_height, location), "
                       "relative_height)",
                       __LINE__);
                continue;
            }
            object.m_relative_height = relative_height;
        } else {
            // Without a curve, the absolute height is used as it is, untruncated.
            object.m_relative_height = object.m_absolute_height;
        }
        out_object_list.push_back(object);
        out_object_contours.push_back(entry);
    }
}

void ContourTree::to_object_list(const track_core_config_t& in_config_params,
                                 std::vector<ObjMeta>& out_current_object_list,
                                 std::vector<ContourLayer>& out_contour_list,
                                 const CoordinateTransformer* in_coordinate_transformer,
                                 const GroundHeightCurve* in_height_curve) {
    std::vector<candidate_object_contour_t> candidates;
    find_candidate_object_contours(candidates, in_config_params);
    std::vector<ObjMeta> objects;
    std::vector<candidate_object_contour_t> object_contours;
    candidate_object_contour_to_object_list(candidates, objects, object_contours, in_config_params, in_height_curve,
                                            in_coordinate_transformer);
    // The caller gets a copy of the layers, with the statuses that find_candidate_object_contours
    // set.
    out_contour_list = m_contour_list;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Index i of objects and of object_contours refers to the same head, because
        // candidate_object_contour_to_object_list pushes them together.
        objects[i].m_confidence = confidence_of_object(objects[i], object_contours[i], m_contour_list, in_config_params);
    }
    // Replaces the caller's list instead of appending to it.
    out_current_object_list = objects;
}

void ContourTree::cnn_contour_to_object_list(const cv::Mat& /*in_disparity_image*/,
                                             const std::vector<inner_cnn_object_t>& /*in_cnn_object_list*/,
                                             std::vector<ObjMeta>& /*out_current_object_list*/) {}

void ContourTree::print_tree_list() {
    for (ContourLayer& layer : m_contour_list) {
        for (ContourNode& node : layer.contour_list) {
            node.get_area();
        }
    }
}
