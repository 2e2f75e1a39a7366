#pragma once

// Configuration reads of the extraction and tracking stages.
//
// alg_config.json values: every read goes through JsonWrapper::check_node, so a
// missing key still logs "config invalid:" and throws std::runtime_error("node is
// null"). A value jsoncpp cannot convert (text where a number is read, a number
// beyond int, a non-array where an array is read) or a member taken from a
// non-object throws std::runtime_error naming the key instead of jsoncpp's own
// exception, so a constructor's caller sees one kind of error. Every conversion
// jsoncpp makes itself (a real read as an integer, truncated; a number read as a
// boolean) stays.
//
// Sensor-directory YAML files: the same results as the landed readers of
// core/opencv_wrapper.h, except that an OpenCV exception (a file that does not
// parse, a node that cannot be turned into the asked type) is printed with
// print_exception and counts as a file that cannot be opened or a missing key.

#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

// ---- alg_config.json ----------------------------------------------------------

// The member `key` of `parent`, checked (a copy). A non-object parent is refused.
Json::Value config_member(const Json::Value& parent, const std::string& key);

int config_int(const Json::Value& parent, const std::string& key);
double config_double(const Json::Value& parent, const std::string& key);
bool config_bool(const Json::Value& parent, const std::string& key);
std::string config_string(const Json::Value& parent, const std::string& key);

// Every element of the array `key`, in order. A non-array, or an element that
// cannot be converted, is refused.
std::vector<double> config_double_array(const Json::Value& parent, const std::string& key);
std::vector<int> config_int_array(const Json::Value& parent, const std::string& key);

// ---- YAML files of a sensor directory -------------------------------------------

// opencv_open_config_file; a file that does not parse is printed and reported as
// not opened (the storage is released).
bool tessan_open_config_file(const std::string& in_config_file_path, int flags, cv::FileStorage& out_config_file);

// opencv_get_config_*_value; a node that cannot be read as the type is printed and
// reported as missing.
bool tessan_get_config_bool_value(const cv::FileStorage& in_storage, const std::string& in_key, bool& out_value);
bool tessan_get_config_int_value(const cv::FileStorage& in_storage, const std::string& in_key, int& out_value);
bool tessan_get_config_double_value(const cv::FileStorage& in_storage, const std::string& in_key, double& out_value);
bool tessan_get_config_float_value(const cv::FileStorage& in_storage, const std::string& in_key, float& out_value);
bool tessan_get_config_mat_value(const cv::FileStorage& in_storage, const std::string& in_key, cv::Mat& out_value);
// At most in_value_size - 1 characters and the terminating zero.
bool tessan_get_config_string_value(const cv::FileStorage& in_storage, const std::string& in_key, char* out_value,
                                    int in_value_size);
