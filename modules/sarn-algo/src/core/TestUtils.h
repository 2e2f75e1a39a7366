#pragma once

// JSON dumps of detector objects, contours, rectangles, points, Haar features and
// histograms, for tests and debugging.

#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "core/CoreTypes.h"

// Array of {"x", "y"} objects; null (not []) for an empty contour.
Json::Value contour_to_node(const std::vector<cv::Point>& in_contour);
// Array of [x, y] integer pairs.
Json::Value contour_to_node_v2(const std::vector<cv::Point>& in_contour);
// Array of {"x", "y"} objects of reals.
Json::Value contour_to_node_2d(const std::vector<cv::Point2d>& in_contour);
// [left, top, right, bottom].
Json::Value box_of_cnn_object(const cnn_object_t& in_cnn_object);
Json::Value inner_cnn_object_to_json_prefilter(const inner_cnn_object_t& in_cnn_object);
Json::Value point2to_node(const cv::Point2d& in_point);
Json::Value point3to_node_v2(const cv::Point3d& in_point);
// [x, y, x + width, y + height].
Json::Value rect_to_json_node(const cv::Rect& in_rect);
// [haar_feature1, haar_feature2, haar_feature3].
Json::Value haar_feature_to_node(const cnn_haar_feature_t& in_haar_feature);
// One row of eight reals per matrix; [] for an empty list.
Json::Value test_util_appearance_to_node(const std::vector<cv::Mat>& in_appearance_list);
