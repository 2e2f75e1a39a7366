/*
 * Plain records handed between the stages. Per-sensor calibration, rectification and the
 * camera-to-world transform are gathered into track_core_config_t. Per-detection records carry a
 * prefilter verdict, and small enumerations give object status, source and filter result. The
 * records hold cv::Mat members, so copying one shares the matrix data unless a caller clones it.
 * Defaults clear every flag and zero most numbers, so a default-built config has no usable world
 * transform (inited is false).
 */
#pragma once

// Records and enumerations that the algorithm library passes between its stages.

#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"

// Values are fixed ints; RQ7A (0) is the default of track_camera_params_t::kdu_type.
typedef enum track_kdu_type_t : int {
    TRACK_KDU_TYPE_RQ7A = 0,
    TRACK_KDU_TYPE_RQ7B = 1
} track_kdu_type_t;

// Stereo calibration of one sensor module.
typedef struct kdu_intrinsic_parameter_t {
    cv::Mat left_intrinsic;
    cv::Mat left_coeffs;
    cv::Mat right_intrinsic;
    cv::Mat right_coeffs;
    cv::Mat R;
    cv::Mat T;
} kdu_intrinsic_parameter_t;

typedef struct kdu_intrinsic_config_t {
    kdu_intrinsic_parameter_t intrinsic_parameter;
    cv::Mat rgb_left_projection;
    cv::Mat rgb_right_projection;
    cv::Mat disparity_left_intrinsic;
} kdu_intrinsic_config_t;

// Rectification of the module's images.
typedef struct kdu_remap_parameter_t {
    // Added to a delivered disparity to give the unshifted disparity.
    int disparity_shift = 0;
    int x_focal_length = 0;
    int y_focal_length = 0;
    int x_shift = 0;
    int y_shift = 0;
    // Matrices come in two scales: 320 for the disparity image and 640 for the colour image at
    // twice that size.
    cv::Mat Pl_320;
    cv::Mat Pr_320;
    cv::Mat Pl_640;
    cv::Mat Pr_640;
    cv::Mat left_x_640;
    cv::Mat left_y_640;
    cv::Mat right_x_640;
    cv::Mat right_y_640;
    cv::Mat left_x_320;
    cv::Mat left_y_320;
    cv::Mat right_x_320;
    cv::Mat right_y_320;
} kdu_remap_parameter_t;

// One sensor module.
typedef struct track_camera_params_t {
    char version[16] = {0};
    track_kdu_type_t kdu_type = TRACK_KDU_TYPE_RQ7A;
    float baseline = 0.0f;
    int disparity_range = 0;
    kdu_intrinsic_config_t intrinsic_config;
    kdu_remap_parameter_t remap_parameter;
    int disparity_fps = 0;
    int rgb_fps = 0;
} track_camera_params_t;

// Camera-to-world transform; the matrices are read only when inited is true.
typedef struct kdu_transformer_config_t {
    cv::Mat rotation_mat;     // rotation vector (Rodrigues form)
    cv::Mat translation_mat;  // three values
    bool inited = false;
} kdu_transformer_config_t;

typedef struct remap_forward_t {
    cv::Mat mapLx_forward;
    cv::Mat mapLy_forward;
} remap_forward_t;

typedef struct track_camera_direction_t {
    bool inverse_x = false;
    bool inverse_y = false;
    bool inverse_xy = false;
} track_camera_direction_t;

typedef struct track_origin_config_t {
    int shift_x = 0;
    int shift_y = 0;
    bool origin_is_set = false;
} track_origin_config_t;

// Everything the per-frame algorithms need about one sensor.
typedef struct track_core_config_t {
    track_camera_params_t camera;
    int image_width = 0;
    int image_height = 0;
    int ground_height = 0;
    track_camera_direction_t camera_direction;
    track_origin_config_t origin_config;
    kdu_transformer_config_t transformer_config;
    char background_path[256] = {0};
    char mask_path[256] = {0};
    double cnn_cost_threshold = 60.0;
    remap_forward_t remap_forward;
} track_core_config_t;

// An axis-aligned region given by its centre: `height` is the extent along x,
// `width` the extent along y.
typedef struct obj_track_region_t {
    int center_x = 0;
    int center_y = 0;
    int width = 0;
    int height = 0;
} obj_track_region_t;

typedef enum cnn_filter_reason_t : int {
    CNN_FILTER_REASON_NONE = 0,
    CNN_FILTER_REASON_RECTIFY_FAILED = 1,
    CNN_FILTER_REASON_OUT_OF_DISPARITY_RANGE = 2,
    CNN_FILTER_REASON_AREA_INVALID = 3,
    CNN_FILTER_REASON_HAAR_FEATURE_INVALID = 4
} cnn_filter_reason_t;

typedef struct cnn_haar_feature_t {
    cv::Rect haar_box;
    double haar_feature1 = 0.0;
    double haar_feature2 = 0.0;
    double haar_feature3 = 0.0;
    double max_haar_feature = 0.0;
} cnn_haar_feature_t;

// A detection after prefiltering. Copies are whole (the contour is copied deeply).
typedef struct inner_cnn_object_t {
    // Source of the record hash and, when a head is turned into an object, half of its confidence.
    cnn_object_t origin_object;
    cnn_object_type_t type = CNN_OBJECT_TYPE_BACKGROUND;
    double prob = 0.0;
    // Outline in colour-image pixels; the head extractor passes it through
    // convert_contour_from_640_to_320 before measuring anything.
    std::vector<cv::Point> contour;
    bool is_reserved = false;
    // Any value but CNN_FILTER_REASON_NONE makes the head extractor record the detection as
    // prefiltered and skip all its other tests.
    cnn_filter_reason_t prefilter_status = CNN_FILTER_REASON_NONE;
    double area = 0.0;
    cv::Rect bounding_box;
    cnn_haar_feature_t haar_feature;
} inner_cnn_object_t;

typedef enum object_status_t : int {
    OBJECT_STATUS_NEW = 0,
    OBJECT_STATUS_TRACK = 1,
    OBJECT_STATUS_MISS = 2
} object_status_t;

// BOTH (3) equals KDU1 | KDU2 numerically.
typedef enum object_sourct_t : int {
    OBJECT_SOURCE_NONE = 0,
    OBJECT_SOURCE_KDU1 = 1,
    OBJECT_SOURCE_KDU2 = 2,
    OBJECT_SOURCE_BOTH = 3
} object_sourct_t;

// The values are not contiguous, so compare against the named members rather than using them as
// indices or counts.
typedef enum object_filter_status_t : int {
    OBJECT_FILTER_STATUS_VALID = 0,
    OBJECT_FILTER_STATUS_SEARCH_LINE_FAILED = 2,
    OBJECT_FILTER_STATUS_REGION_FAILED = 5,
    OBJECT_FILTER_STATUS_BABYSTROLLER_FAILED = 6
} object_filter_status_t;

typedef struct object_body_t {
    // Filled by the disparity-foreground head extraction from the top-left and bottom-right
    // corners of the object's box, with heights above the ground.
    cv::Point3d point_1_world_relative_location;
    cv::Point3d point_2_world_relative_location;
} object_body_t;

typedef struct object_falldown_result_t {
    bool history_length_valid = false;
    bool recent_height_valid = false;
    bool is_in_babystroller_region = false;
    bool is_in_falldown_region = false;
    double m_falldown_status = 0.0;
    double m_falldown_height_change_status = 0.0;
    double m_falldown_confidence = 0.0;
    int m_falldown_valid_count = 0;
    bool m_falldown_filter = false;
    bool m_is_falldown = false;
} object_falldown_result_t;
