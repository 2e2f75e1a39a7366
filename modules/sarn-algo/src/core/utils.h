#pragma once

// Free helpers shared by the algorithm code: distances, rectangles and regions,
// point-in-polygon tests, detection boxes and their texts, timing, debug printing
// and the configuration validity checks.

#include <sys/time.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"

class CoordinateTransformer;
class GroundHeightCurve;

// Distances and overlap.
double get_point_distance(const cv::Point3d& point1, const cv::Point3d& point2);
// Euclidean distance over rows 0..7 of column 0 of each pair of matrices (the
// shorter of the two lists is walked).
double get_appearance_distance(const std::vector<cv::Mat>& appearance1, const std::vector<cv::Mat>& appearance2);
// Share of the head's box covered by the body's box (0 for a head box without area).
double iou_of_head_and_body(const inner_cnn_object_t& in_cnn_head, const inner_cnn_object_t& in_cnn_body);
double head_iou_with_body_list(const inner_cnn_object_t& in_cnn_head, const std::vector<inner_cnn_object_t>& in_body_list);

// Rectangles, regions and contours.
bool centroid_of_contour(const std::vector<cv::Point>& in_contour, cv::Point& out_centroid);
bool contour_is_within_contour(const std::vector<cv::Point>& in_higher_contour,
                               const std::vector<cv::Point>& in_lower_contour);
bool point_is_in_contour(const std::vector<cv::Point2d>& in_contour, const cv::Point2d& in_point);
bool point_is_in_region(const cv::Point3d& in_point, const obj_track_region_t& in_region);
bool point_is_in_region(const cv::Point2d& in_point, const obj_track_region_t& in_region);
cv::Rect obj_track_region_to_cv_rect(const obj_track_region_t& in_region);
obj_track_region_t cv_rect_to_obj_track_region(const cv::Rect& in_rect);
std::vector<cv::Point> convert_contour_from_640_to_320(const std::vector<cv::Point>& in_contour);
void cnn_object_to_contour(const cnn_object_t& in_cnn_object, std::vector<cv::Point>& out_contour);
bool rectify_cnn_object_forward(const std::vector<cnn_object_t>& in_cnn_object_list,
                                std::vector<inner_cnn_object_t>& out_inner_cnn_object_list,
                                const remap_forward_t& remap_forward);

// Detection boxes, texts and hashes.
double area_of_cnn_object(const cnn_object_t& in_cnn_object);
std::string cnn_type_to_string(int in_type);
std::string source_to_string(object_sourct_t in_source);
std::string string_of_mat_type(int in_type);
std::string hash_of_cnn_object(const cnn_object_t& in_cnn_object);
std::string hash_of_cnn_result(const std::vector<double>& in_box, int in_label, double in_prob);
std::string point_string(const cv::Point3d& in_point);

// Numbers, time, files.
// Mean of the last min(window, size) values; 0 when no value is covered.
double get_vector_last_mean_value(const std::vector<double>& in_values, int in_window_size);
double calculate_duration(timeval& in_out_start_time, bool in_update);
bool make_dir(const std::string& in_path);

// Debug output.
void print_cnn_object_list(const std::string& in_list_name, const std::vector<cnn_object_t>& in_list);
void print_inner_cnn_object_list(const std::string& in_list_name, const std::vector<inner_cnn_object_t>& in_list);
void print_contour_value_map(const std::map<int, std::vector<cv::Point3i>>& in_contour_value_map,
                             const cv::Rect& in_bounding_rect);
void show_disparity_image(const std::string& in_name, const cv::Mat& in_image, double in_scale);
void show_rgb_image(const std::string& in_name, const cv::Mat& in_image);

// Validity checks of the camera record, the core configuration and a disparity image.
bool camera_config_is_valid(const track_camera_params_t& in_camera_config);
bool core_config_is_valid(const track_core_config_t& in_config_params);
bool disparity_image_is_valid(const cv::Mat* in_image, const track_core_config_t& in_config_params);

// Disparity layers of a contour.

// Fills the convex contour into a copy of the image region under its bounding box
// (clipped to the image) and collects every pixel inside: its position relative to
// out_bounding_rect (the clipped box), its disparity, the count per disparity and
// the pixels per disparity. out_max_disparity_value starts at 1. The containers
// are appended to.
bool get_fill_convex_cpp(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_contour,
                         cv::Rect& out_bounding_rect, std::vector<cv::Point3i>& out_contour_point_list,
                         int& out_max_disparity_value, std::map<int, int>& out_contour_value_count_map,
                         std::map<int, std::vector<cv::Point3i>>& out_contour_value_map);
// The same fill reduced to what a weighted centroid needs: the largest disparity (at
// least 1) and, over the pixels of disparity 0 or more, the sums of the disparity and of
// x and y (relative to out_bounding_rect) weighted by it. Fails as get_fill_convex_cpp
// does, with the same assertion lines.
bool get_fill_convex_moments(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_contour,
                             cv::Rect& out_bounding_rect, int& out_max_disparity_value, long long& out_m00,
                             long long& out_m10, long long& out_m01);

// Which values in [0, in_limit] some element of a one-channel 8-bit unsigned or 16-bit
// signed image holds (entry v is 1 when some element equals v); empty for any other
// image, for which every value then counts as held. Layer walks use it to pass over the
// levels at which nothing changes.
std::vector<char> image_values_held(const cv::Mat& in_image, int in_limit);

// Centroid of the highest disparity layers (at least 15 pixels deep) inside a box
// given by four corners (top-left, top-right, bottom-right, bottom-left), narrowed on
// both sides by shrink_value times its width, and the search line of layer pixels on
// the centroid's row, in image coordinates. out_search_line is appended to.
bool get_max_layer_centroid_and_search_line_of_contour(const cv::Mat& in_disparity_image,
                                                       const std::vector<cv::Point>& in_contour, cv::Point& out_centroid,
                                                       std::vector<cv::Point3d>& out_search_line,
                                                       int& out_max_disparity_value, double shrink_value);

// Walks the given search line (x, y, disparity) and picks the point highest above
// the ground. The caller provides the search line; the centroid is (0, 0) with the
// disparity found there.
bool max_height_location_in_contour(const std::vector<cv::Point>& in_contour, const cv::Mat& in_disparity_image,
                                    const CoordinateTransformer* in_coordinate_transformer,
                                    const GroundHeightCurve* in_heightcuve, cv::Point3i& out_head_point,
                                    cv::Point3d& out_world_location, cv::Point3i& out_centroid_point,
                                    std::vector<cv::Point3i>& out_search_line);

// Foreground (CV_16S) of the pixels whose disparity exceeds background + threshold;
// the first disparity_range columns stay 0.
bool obj_track_extract_foreground_with_threshold(const track_core_config_t& in_config_params,
                                                 const cv::Mat& in_disparity, const cv::Mat& in_background,
                                                 int threshold, cv::Mat& out_foreground_image);
