#pragma once

// Stateless matching and geometry functions of the extraction, fusion and tracking
// stages.
//
// A box is [x_min, y_min, x_max, y_max] (entries beyond the fourth ignored; a box of
// fewer than four entries counts as a box without area). A cost list for r objects
// of list 1 and c of list 2 is r x c doubles, row-major (entry k belongs to object
// k / c of list 1 and k mod c of list 2); -1 exactly forbids a pair. A pair is
// (index in list 1, index in list 2), -1 meaning no partner.

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"
#include "track/algoapi/esca/types.h"

typedef std::pair<int, int> match_pair_t;

// Greedy assignment: repeatedly the smallest allowed cost below 999 between two
// free objects (the earlier entry on equal costs), in the order chosen; then the
// unmatched objects of list 1 as (i, -1), then those of list 2 as (-1, j). A cost
// list of the wrong size prints "cost length error: ..." and gives no pairs.
std::vector<match_pair_t> greedy_match(int object_list1_length, int object_list2_length,
                                       const std::vector<double>& cost_list);

// Distance of two appearance lists (get_appearance_distance) and of two points.
double get_distance(const std::vector<cv::Mat>& appearance1, const std::vector<cv::Mat>& appearance2);
double get_distance(cv::Point3d point1, cv::Point3d point2);

// (x_max - x_min) * (y_max - y_min), signs kept.
double get_area(const std::vector<double>& bounding_box);

// The overlap of box 1 with box 2 relative to the area of box 1 (0 when that area
// is 0): the order of the boxes matters.
double get_intersection_over_union(std::vector<double> bounding_box1, std::vector<double> bounding_box2);

// [x, y, x + width, y + height] of OpenCV's bounding rectangle of the points, each
// truncated toward zero first (so the width counts both end pixels).
std::vector<double> get_bounding_box(const std::vector<cv::Point2d>& box);

// One frame's extraction results as the world trackers take them, in order: label,
// probability (also as confidence), source (1 for "KDU1", 2 otherwise), rectangle,
// appearance (shared) and locations; iou 1; everything else zero or empty.
std::vector<obj_extract_data_t> tessan_frame_detect_result_escalator(
    const std::vector<obj_extract_t>& tessan_frame_detect_list);
