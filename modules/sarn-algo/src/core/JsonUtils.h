#pragma once

// The JSON form of extraction results (what a slave board sends its master), the
// JSON file and array helpers, and the debug dumps of extraction, tracking and
// event records.

#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"
#include "track/algoapi/esca/types.h"
#include "utils/Tessan/types_tessan.h"

// Limits of what the reader accepts from a peer: records per list, points per
// contour (or undistorted box) and histogram rows per appearance.
constexpr unsigned kMaxExtractObjects = 4096;
constexpr unsigned kMaxContourPoints = 320 * 240;
constexpr unsigned kMaxAppearanceRows = 64;

// ---- Extraction records -------------------------------------------------------

Json::Value obj_extract_t_to_json(const obj_extract_t& in_obj);
Json::Value obj_extract_result_to_json(const std::vector<obj_extract_t>& in_list);

// Readers. Null reads as 0, false, "" or an empty list; reals read as integers
// where the format stores whole numbers. A value that cannot be converted (a
// string or container where a number is read, a container of the wrong kind), a
// number outside the int range or a list beyond the limits above throws an
// exception derived from std::exception.
obj_extract_t json_to_obj_extract_t(const Json::Value& in_node);
std::vector<obj_extract_t> json_to_obj_extract_result(const Json::Value& in_node);

// Histograms as rows of eight reals (five rows of eight integer zeros for an empty list).
Json::Value appearance_to_node(const std::vector<cv::Mat>& in_appearance);
// Rows back to 8 x 1 CV_64F matrices; null or [] gives an empty list.
std::vector<cv::Mat> nodeto_appearance(const Json::Value& in_node);

Json::Value point3to_node(const cv::Point3d& in_point);
cv::Point3d nodeto_point3(Json::Value in_node);

// x = b0, y = b1, width = b2 - b0, height = b3 - b1, truncated; a box of fewer than
// four values gives an empty rectangle.
cv::Rect bbox_to_cv_rect(const std::vector<double>& in_bbox);

// Loads and parses a JSON file (comments allowed). Prints "Error opening file, file
// path: " or "Error parsing json, file path: " with the path and returns false.
bool read_json_file(const std::string& in_file_path, Json::Value& out_root);

// Append every element (read as real, or as integer) after what the vector holds.
void json_array_2_double_vector(const Json::Value& in_array, std::vector<double>& out_vec);
void json_array_2_int_vector(const Json::Value& in_array, std::vector<int>& out_vec);

// ---- Debug dumps ---------------------------------------------------------------

Json::Value obj_extract_data_to_json_node(const obj_extract_data_t& in_data);
Json::Value obj_tracking_result_to_json_node(const std::vector<obj_tracking_result_t>& in_list);
Json::Value falldown_specific_list_to_json_node(const std::vector<falldown_specific_t>& in_list);
Json::Value head_count_specific_list_to_json_node(const std::vector<head_count_specific_t>& in_list);
Json::Value obj_extract_result_to_json(const std::vector<obj_extract_tessan_t>& in_list);
Json::Value cnn_prefilter_result_to_json(const std::vector<cnn_prefilter_result_t>& in_list);
Json::Value cnn_prefilter_result_tessan_to_json(const std::vector<cnn_prefilter_result_tessan_t>& in_list);

Json::Value double_vector_to_node(const std::vector<double>& in_vec);
Json::Value int_vector_to_node(const std::vector<int>& in_vec);
Json::Value fusion_cost_t_to_json(const std::vector<double>& in_vec);
Json::Value double_vector_to_json_node(const std::vector<double>& in_vec);
Json::Value double_2d_vector_to_node(const std::vector<std::vector<double>>& in_vec);
Json::Value appearance_list_to_node(const std::vector<std::vector<cv::Mat>>& in_list);
Json::Value hash_to_node(const obj_extract_hash_t& in_hash);
Json::Value hash_list_to_node(const std::vector<obj_extract_hash_t>& in_list);
Json::Value rect_to_node(const obj_extract_rect_t& in_rect);
Json::Value rect_list_to_node(const std::vector<obj_extract_rect_t>& in_list);
Json::Value point_3d_list_to_json_node(const std::vector<cv::Point3d>& in_list);
Json::Value string_vector_to_json_node(const std::vector<std::string>& in_list);
