#pragma once

// Where a head lies inside a box or contour of the disparity image: the centroid of
// the box's highest disparity layers, the search line of layer pixels on the
// centroid's row, and the point of that line highest above the ground.

#include <vector>

#include <opencv2/core.hpp>

#include "core/CoordinateTransformer.h"
#include "core/GroundHeightCurve.h"

// Corners top-left, top-right, bottom-right, bottom-left of the contour's upright
// bounding rectangle (pixels included); empty for an empty contour.
std::vector<cv::Point> box_corners_of_contour(const std::vector<cv::Point>& in_contour);

// Centroid (x, y, disparity read there) of the top layers inside the four-corner box
// and the search line through it, as integer points. The box is used whole (no
// narrowing). False, with both outputs untouched, when the box has no layer deep
// enough or cannot be read.
bool centroid_and_search_line_of_box(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_box,
                                     cv::Point3i& out_centroid_point, std::vector<cv::Point3i>& out_search_line);

// The head point of a four-corner box: its search line (above) walked by
// max_height_location_in_contour. out_search_line is replaced. False when there is
// no search line or no point of it has a world location.
bool head_location_in_box(const std::vector<cv::Point>& in_box, const cv::Mat& in_disparity_image,
                          const CoordinateTransformer* in_coordinate_transformer,
                          const GroundHeightCurve* in_height_curve, cv::Point3i& out_head_point,
                          cv::Point3d& out_world_location, cv::Point3i& out_centroid_point,
                          std::vector<cv::Point3i>& out_search_line);
