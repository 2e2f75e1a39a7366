#pragma once

// Monitor of one stereo sensor module for the escalator analysis.
//
// Takes: once, the sensor's calibration files and escalator configuration files
// (init); then one frame at a time (frame_detect): the disparity image as
// delivered (240 wide, 320 high, turned a quarter turn counter-clockwise before
// anything reads it), the colour image and the network's boxes. Gives: the frame's
// heads and luggage in the world of the monitor's calibration, which is read as
// given, in the frame of the turned image (320 x 240; the colour image is its
// double). Between frames the caller may read or replace the configuration (which
// also rewrites the configuration files) or set the running direction.
//
// Runs on the caller's thread, locks nothing; the caller serialises all calls on one
// monitor. Owns its background model, disparity pre-filter, head extractor, head
// combiner, height curve and coordinate transformer from a successful init until
// destruction (a second init releases the first set when it creates the new one).
// Every failure is a soft assertion and a false result; nothing throws.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/tessan/tessantype.h"
#include "core/CoordinateTransformer.h"
#include "core/CoreTypes.h"
#include "core/DispAnalysis.h"
#include "core/DisparityBackground.h"
#include "core/GroundHeightCurve.h"
#include "core/HeadExtractor.h"
#include "core/NdArray.h"
#include "core/ObjMeta.h"
#include "core/ObjectCombiner.h"
#include "escalator/BaseAlarmData.h"
#include "escalator/EscalatorTypes.h"

// One frame's result: frame detection replaces head_list and buggage_list and leaves
// the body and stroller lists as the caller passed them.
typedef struct frame_detect_result_old_t {
    std::vector<ObjMeta> head_list;
    std::vector<body_extract_result_t> body_list;
    std::vector<babystroller_extract_result_t> babystroller_list;
    std::vector<ObjMeta> buggage_list;
} frame_detect_result_old_t;

// ---- Calibration files ------------------------------------------------------------

// The eight files of a sensor folder under the sensor directory's names:
// track_params.yml, initialize_params.yml, region_params.yml, cnn_params.yml,
// parameters.xml, axis.yml, axis_forward.yml and background.bmp.
escalator_init_params_t escalator_init_params_of_folder(const std::string& folder);

// Stereo calibration: six matrices and "kdu_type" (at most 7 characters kept;
// exactly "a" gives RQ7A, any other text RQ7B). The first absent key ends the
// reading with its soft assertion and false.
bool read_calibrate_parameter(const std::string& in_calibrate_param_path, track_camera_params_t& out_camera_param);
// Rectification remap: 20 keys ("version" at most 15 characters kept), then the
// projection copies and both frame rates 20. Stops at the first absent key; keys
// read before it keep their values.
bool read_calibrate_remap(const std::string& in_remap_param_path, track_camera_params_t& out_camera_param);

// ---- Frame-detection steps ----------------------------------------------------------

// Per object: reserved with no reason and area 0; then rejected for a contour point
// with a negative coordinate (rectify failed) or beyond the limits (out of range),
// or for a bounding-rectangle area below 256.
void generate_cnn_object_filter_feature(std::vector<inner_cnn_object_t>& in_out_cnn_object_list,
                                        const cv::Mat& in_disparity_image, int max_valid_width, int max_valid_height);
// The entries of status 0, in order.
void remove_wrong_obj_status(const std::vector<ObjMeta>& in_object_list, std::vector<ObjMeta>& out_object_list);
// The body half-size around a head at the location's relative height:
// ((0.25 z - 5) * 0.5, 8.0).
std::pair<double, double> get_body_info(cv::Point3d in_world_relative_location);

// ---- Extraction operations -------------------------------------------------------------

// The first box's confidence is below the second's.
bool compare_score(const cnn_object_t& object1, const cnn_object_t& object2);
void filter_cnn_object_list_to_type(const std::vector<inner_cnn_object_t>& in_cnn_object_list,
                                    cnn_object_type_t filter_type, std::vector<inner_cnn_object_t>& out_cnn_object_list);
void filter_cnn_object_list_to_head(std::vector<inner_cnn_object_t>& in_out_cnn_object_list);
// Status 0 records outside the moving, fall-down and child regions get 5.
void add_track_region_filter_flag(std::vector<ObjMeta>& in_out_object_list, const escalator_config_t& in_config);
// Status 0 records whose image location, doubled to the colour image, lies inside a
// stroller's contour get 6.
void add_babystroller_filter_flag(std::vector<ObjMeta>& in_out_object_list,
                                  const std::vector<inner_cnn_object_t>& in_babystroller_list);
void filter_invalid_object_list(std::vector<ObjMeta>& in_out_object_list);
// Counts every second pixel of the array (rows x, y, disparity) by relative height:
// below 60, 60 to 80, above 80; point_count their sum and the fractions (0 when it is
// 0). False for an array without columns.
bool get_body_height_distribution(const nc::NdArray<nc::uint32>& in_body_disparity_array,
                                  const CoordinateTransformer& in_coordinate_transformer,
                                  const GroundHeightCurve& in_height_curve, int in_kdu_id,
                                  body_extract_result_t& in_out_body_extract_result);

class KDUMonitor {
public:
    KDUMonitor();
    ~KDUMonitor();
    KDUMonitor(const KDUMonitor&) = delete;
    KDUMonitor& operator=(const KDUMonitor&) = delete;

    bool init(int kdu_id, const escalator_init_params_t& init_param);
    bool get_escalator_config(escalator_config_t& out_escalator_config);
    bool set_escalator_config(const escalator_config_t& in_escalator_config);
    bool update_escalator_status(escalator_status_t status);
    // Assigns every member, then deep copies of the 23 calibration and transform
    // matrices; the forward-remap and height-curve maps stay shared.
    void copy_escalator_config(const escalator_config_t& in_old_config, escalator_config_t& out_new_config);

    // One frame: false (nothing counted) for an invalid configuration (the constructor's
    // is one) or before a successful init, checked in that order; false after counting
    // for an image of the wrong size or a failed background step. The count stops at
    // the int range.
    bool frame_detect(track_image_frame_t& in_out_image_frame, frame_detect_result_old_t& out_frame_detect_result);

    bool preprocess_cnn_object_list(const std::vector<cnn_object_t>& in_cnn_object_list, const cv::Mat& in_rgb_image,
                                    const cv::Mat& in_disparity_image, std::vector<inner_cnn_object_t>& out_head_list,
                                    std::vector<inner_cnn_object_t>& out_body_list,
                                    std::vector<inner_cnn_object_t>& out_babystroller_list);
    // The steps of frame_detect; before a successful init each logs "is_ready()" and
    // puts nothing out.
    void head_extract_from_cnn_body(std::vector<inner_cnn_object_t>& in_out_cnn_body_list,
                                    const cv::Mat& in_disparity_image, std::vector<ObjMeta>& out_head_list);
    void head_extract_from_cnn_head(std::vector<inner_cnn_object_t>& in_out_cnn_head_list,
                                    const cv::Mat& in_disparity_image, const cv::Mat& in_foreground_image,
                                    obj_track_region_t moving_region, std::vector<ObjMeta>& out_head_list);
    void head_extract_from_disparity_foreground(const std::vector<inner_cnn_object_t>& in_cnn_body_list,
                                                const cv::Mat& in_disparity_image, std::vector<ObjMeta>& out_head_list,
                                                std::vector<ObjMeta>& out_buggage_list);
    void combine_head_list(std::vector<ObjMeta>& in_out_cnn_head_list, std::vector<ObjMeta>& in_out_cnn_body_list,
                           std::vector<ObjMeta>& in_out_foreground_head_list, std::vector<ObjMeta>& out_object_list);
    void human_feature_extract(ObjMeta& in_out_object, const cv::Mat& in_rgb_image);

    // Non-maximum suppression: highest confidence first, overlap over the smaller box
    // above 0.5 removes (never between a head box and a body box; a box of zero area
    // overlaps nothing).
    void nms_cnn_object_list(std::vector<cnn_object_t>& in_out_cnn_object_list);
    void head_extract(const GroundHeightCurve& in_height_curve, const cv::Mat& in_disparity_image,
                      const cv::Mat& in_rgb_image, const std::vector<inner_cnn_object_t>& in_cnn_head_list,
                      const std::vector<inner_cnn_object_t>& in_cnn_body_list,
                      const std::vector<inner_cnn_object_t>& in_babystroller_list, const escalator_config_t& in_config,
                      const CoordinateTransformer& in_coordinate_transformer, std::vector<ObjMeta>& out_head_list);
    // The body's centroid and highest pixel in world positions and, for a body whose
    // highest point is below 100, its height distribution; the body's pixels are those
    // of its convex fill (contour halved) on the last pre-filtered image with a
    // disparity above 0.
    void body_extract(const inner_cnn_object_t& in_body_object, body_extract_result_t& out_body_extract_result);
    void babystroller_extract(const inner_cnn_object_t& in_babystroller_object,
                              babystroller_extract_result_t& out_babystroller_extract_result);

    int m_kdu_id = 0;
    escalator_init_params_t m_init_param;
    escalator_config_t m_escalator_origin_config;
    escalator_config_t m_escalator_config_by_status;
    track_image_frame_t m_image_frame;
    int m_image_count = 0;
    int m_last_disparity_index = 0;
    cv::Mat m_preprocessed_image;
    cv::Mat m_disparity_foreground_image;
    cv::Mat m_original_rgb_image;
    cv::Mat m_integral_image_origin;
    cv::Mat m_integral_image_sq;
    std::vector<inner_cnn_object_t> m_cnn_head_list;
    std::vector<inner_cnn_object_t> m_cnn_body_list;
    std::vector<inner_cnn_object_t> m_cnn_babystroller_list;
    std::vector<ObjMeta> m_detect_object_list;
    std::vector<BaseAlarmData> m_out_alarm_list;
    std::vector<ObjMeta> m_babystroller_list;
    std::unique_ptr<DisparityBackground> m_disparity_background;
    std::unique_ptr<DispAnalysis> m_disp_analysis;
    std::unique_ptr<HeadExtractor> m_head_extractor;
    std::unique_ptr<ObjectCombiner> m_object_combiner;
    std::unique_ptr<GroundHeightCurve> m_height_curve;
    std::unique_ptr<CoordinateTransformer> m_coordinate_transformer;

private:
    // The six owned objects exist.
    bool is_ready() const;
    // The body's pixels (rows x, y, disparity) on the pre-filtered image.
    nc::NdArray<nc::uint32> body_pixel_array(const inner_cnn_object_t& in_body_object) const;
};
