#pragma once

// Candidate head records of one sensor frame for the older escalator analysis, from
// the network's head boxes, its body boxes and the contours of the disparity
// foreground. Images are those of the disparity sensor (320 x 240); the network's
// boxes and contours are given at 640 x 480 and halved here.
//
// Each record carries an extraction status obj_status (HEAD_EXTRACT_STATUS_*): 0 for
// an accepted candidate, otherwise the test that stopped it.
//
// Thresholds are read at each use from g_algo_config ("config" / section / key);
// the lookups never change the configuration, and a missing key, a section that is
// not an object or a value that is not a number reads as 0.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/CoordinateTransformer.h"
#include "core/CoreTypes.h"
#include "core/GroundHeightCurve.h"
#include "core/ObjMeta.h"

enum head_extract_status_t : int {
    HEAD_EXTRACT_STATUS_VALID = 0,
    HEAD_EXTRACT_STATUS_PREFILTERED = 1,      // the detection's prefilter rejected it
    HEAD_EXTRACT_STATUS_DISP_FORE_RATIO = 2,  // too little foreground inside a head box
    HEAD_EXTRACT_STATUS_HAAR_FEATURE = 3,     // Haar feature of a head box below its threshold
    HEAD_EXTRACT_STATUS_BODY = 3,             // an unfiltered body box
    HEAD_EXTRACT_STATUS_NO_LOCATION = 4,      // no disparity layer or no world point for a head box
    HEAD_EXTRACT_STATUS_OUT_OF_REGION = 5     // outside the moving region
};

// The number "config" / section / key of g_algo_config, or 0.
double algo_config_number(const char* in_section, const char* in_key);

class HeadExtractor {
public:
    // One record per body box: status 1 when prefiltered, else 3; locations zero.
    bool extract_head_from_cnn_body(int kdu_id, const std::vector<inner_cnn_object_t>& in_cnn_list,
                                    const cv::Mat& in_disparity_image,
                                    const CoordinateTransformer* in_coordinate_transformer,
                                    const GroundHeightCurve* in_height_curve, std::vector<ObjMeta>& out_result_list);

    // One record per head box, with the status of the first test it fails, or 0
    // (in the moving region) and its image and world locations. The foreground ratio
    // is the share of non-zero pixels of in_foreground_image inside the halved box;
    // the Haar feature is the box's centre-surround feature on the integral images
    // (built from the disparity image when the given ones do not fit it).
    bool extract_head_from_cnn_head(int kdu_id, const std::vector<inner_cnn_object_t>& in_cnn_list,
                                    const cv::Mat& in_disparity_image, const cv::Mat& in_foreground_image,
                                    const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                    const CoordinateTransformer* in_coordinate_transformer,
                                    const GroundHeightCurve* in_height_curve, const obj_track_region_t& moving_region,
                                    std::vector<ObjMeta>& out_result_list);

    // Heads and luggage among the foreground contours; contours that fail a test
    // (or have no world location) are dropped.
    bool extract_head_from_disp_foreground(int kdu_id, const cv::Mat& in_disp_foreground_image,
                                           const cv::Mat& in_disparity_image,
                                           const CoordinateTransformer* in_coordinate_transformer,
                                           const GroundHeightCurve* in_height_curve,
                                           const obj_track_region_t& moving_region,
                                           const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                           std::vector<ObjMeta>& out_head_list, std::vector<ObjMeta>& out_buggage_list);
};

// "x_y_(x + width)_(y + height)_fore_prob" with prob to four decimals.
std::string hash_of_contour_rect(const cv::Rect& contour_rect, double prob);

// (largest x - smallest x) / (largest y - smallest y) of the points; 1 for none.
double get_aspect_ratio(const std::vector<cv::Point2f>& contour);

// The last contour of the image's two highest values inside `contour` (which lies
// inside it); out_filtered_contour is left untouched when there is none.
void get_clipped_contour(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& contour,
                         std::vector<cv::Point>& out_filtered_contour);

// Complete head records from head boxes: the highest point on the search line of
// the box's top disparity layers, heights, merge location and confidence.
void cnn_head_to_object(const track_core_config_t& in_config_params,
                        const std::vector<inner_cnn_object_t>& in_cnn_object_list, const cv::Mat& in_disparity_image,
                        const cv::Mat& in_rgb_image, std::vector<ObjMeta>& out_object_list,
                        const CoordinateTransformer* in_coordinate_transformer,
                        const GroundHeightCurve* in_height_curve, const std::vector<inner_cnn_object_t>& in_body_list);

// The highest non-zero value v with at least min_area elements of v or more;
// otherwise the smallest value present; 0 for an empty list.
int depth_value_in_vector(const std::vector<int>& in_vector, int min_area);

// Centre-surround contrast of a box on integral images of the disparity image
// (OpenCV's integral layout: one leading row and column of zeros, 64-bit reals):
// positive when the centre is nearer than its ring; -1 when the box is too small or
// its square leaves the image, 0 over flat disparity.
double centre_surround_haar_feature(const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq,
                                    const cv::Rect& in_box);
