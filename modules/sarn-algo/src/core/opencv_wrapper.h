#pragma once

// Thin wrappers over OpenCV that turn exceptions and preconditions into bool
// results, the YAML configuration readers and the stereo rectification helpers.
//
// Failure styles: OpenCV exceptions caught, printed with print_exception and
// reported as false; preconditions reported as soft assertions (logged or silent)
// and false; or nothing caught (the exception reaches the caller).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"

// Products of stereo rectification.
typedef struct remap_result_t {
    cv::Mat left_x;
    cv::Mat left_y;
    cv::Mat right_x;
    cv::Mat right_y;
    cv::Mat Rl;
    cv::Mat Rr;
    cv::Mat Pl;
    cv::Mat Pr;
    cv::Mat Q;
} remap_result_t;

bool opencv_imread(const std::string& filename, int flags, cv::Mat& out_result);
bool opencv_imwrite(const std::string& filename, const cv::Mat& in_image);
bool opencv_mat_convert_to(const cv::Mat& in_origin_image, cv::Mat& out_image, int image_type);
bool opencv_find_contours(const cv::Mat& in_image, std::vector<std::vector<cv::Point>>& out_contours,
                          cv::Point offset = cv::Point());
bool rect_of_image_is_valid(const cv::Mat& in_image, const cv::Rect& in_rect);
bool opencv_submat(const cv::Mat& in_image, const cv::Rect& sub_rect, cv::Mat& out_submat,
                   bool accept_out_of_border = false);
bool opencv_threshold(const cv::Mat& in_image, cv::Mat& out_image, int thresh, int type);
bool opencv_contour_center(const std::vector<cv::Point>& in_contour, cv::Point& center);
bool opencv_contour_area(const std::vector<cv::Point>& in_contour, double& area);
bool opencv_contour_bounding_rect(const std::vector<cv::Point>& in_contour, cv::Rect& out_rect);
bool opencv_min_area_rect(const std::vector<cv::Point>& in_contour, cv::RotatedRect& out_rotated_rect);
bool opencv_dilate(const cv::Mat& in_image, cv::Mat& out_image, const cv::Mat& in_kernel);
bool opencv_add_weighted(const cv::Mat& src1, double alpha, const cv::Mat& src2, double beta, double gamma,
                         cv::Mat& dst, int dtype = -1);
bool opencv_absdiff(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& out_image);
bool opencv_invert(const cv::Mat& src, cv::Mat& dst);
// opencv_invert that also reports a singular matrix (LU's zero result) as false.
bool opencv_invert_nonsingular(const cv::Mat& src, cv::Mat& dst);
bool opencv_get_gray_point_value(const cv::Mat& image, const cv::Point& pixel_location, int& value);
bool opencv_get_mat_point_double_value(const cv::Mat& image, const cv::Point& pixel_location, double& value);
// opencv_get_gray_point_value with a 64-bit result (a real value truncated toward
// zero, saturating at the 64-bit range): the same silent checks, views accepted.
bool opencv_get_gray_point_value64(const cv::Mat& image, const cv::Point& pixel_location, int64_t& value);

bool opencv_open_config_file(const std::string& in_config_file_path, int flags, cv::FileStorage& out_config_file);
bool opencv_get_config_bool_value(const cv::FileStorage& in_storage, const std::string& in_key, bool& out_value);
bool opencv_get_config_int_value(const cv::FileStorage& in_storage, const std::string& in_key, int& out_value);
bool opencv_get_config_double_value(const cv::FileStorage& in_storage, const std::string& in_key, double& out_value);
bool opencv_get_config_float_value(const cv::FileStorage& in_storage, const std::string& in_key, float& out_value);
bool opencv_get_config_string_value(const cv::FileStorage& in_storage, const std::string& in_key, char* out_value,
                                    int in_value_size);
bool opencv_get_config_mat_value(const cv::FileStorage& in_storage, const std::string& in_key, cv::Mat& out_value);

// Writes a whole configuration file: in_fill writes the keys into an in-memory
// storage whose format follows the path's extension, and the storage's text then
// replaces the file in one rename (palk::AtomicWriteFile), so a reader sees either
// the old file or the new one. False, with a line logged and the old file left as
// it was, when in_fill raises an OpenCV exception or the file cannot be replaced.
bool opencv_write_config_file(const std::string& in_config_file_path,
                              const std::function<void(cv::FileStorage&)>& in_fill);

bool opencv_translate(const cv::Mat& in_image, cv::Mat& out_image, const cv::Point2f& translate_vector);
bool opencv_remap(const cv::Mat& in_image, cv::Mat& out_image, const cv::Mat& mapx, const cv::Mat& mapy,
                  int interpolation_type);
bool opencv_stereo_rectify(const kdu_intrinsic_config_t& intrinsic_config, cv::Mat& Rl, cv::Mat& Rr, cv::Mat& Pl,
                           cv::Mat& Pr, cv::Mat& Q);
bool init_remap_mat(const kdu_intrinsic_config_t& in_intrinsic_config, remap_result_t& out_remap_result);
bool opencv_calc_gray_hist(const cv::Mat& in_image, cv::Mat& out_hist, int hist_size, float start_range,
                           float end_range);
bool opencv_submat_polygen(const cv::Mat& in_image, const std::vector<cv::Point>& in_polygen, cv::Mat& out_submat);
bool opencv_undistort_points(const std::vector<cv::Point2d>& in_point_list, std::vector<cv::Point2d>& out_point_list,
                             const kdu_intrinsic_config_t& intrinsic_config, const remap_result_t& in_remap_result);
bool opencv_undistort_points_forward(const std::vector<cv::Point2d>& in_point_list,
                                     std::vector<cv::Point2d>& out_point_list, const remap_forward_t& in_remap_forward);
void print_exception(const cv::Exception& exception);
void print_kdu_intrinsic_config(const kdu_intrinsic_config_t& intrinsic_config);
