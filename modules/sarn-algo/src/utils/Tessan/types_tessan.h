/*
 * Plain data records of one extracted object: a foreground contour with its shape measures, a CNN
 * prefilter detection, Haar feature values, three hash strings and the final extraction result.
 * obj_extract_tessan_t nests one foreground, one prefilter and one extraction record, and the
 * extraction record nests the hash and Haar records, so copying the outer struct copies all of
 * them by value. Every numeric member defaults to zero and the flag to false, so a
 * default-constructed record is fully defined.
 */
#pragma once

// Extraction records of the Tessan-era code: the same members, types and order as
// the extraction records of the public header, as separate types.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"

typedef struct disp_fore_tessan_t {
    std::vector<cv::Point> contour;
    double area = 0.0;
    std::vector<double> bbox;
    double aspect_ratio = 0.0;
    double roundness = 0.0;
    std::string hash;
} disp_fore_tessan_t;

typedef struct cnn_prefilter_result_tessan_t {
    std::vector<double> box;
    int label = 0;
    double prob = 0.0;
    int prefilter_status = 0;
    std::vector<cv::Point> undistortbox;
    int area = 0;
    std::string hash;
    std::vector<double> bbox;
} cnn_prefilter_result_tessan_t;

typedef struct haar_featur_tessan_t {
    std::vector<double> haar_bbox;
    std::vector<double> haar_feature_list;
    double haar_feature = 0.0;
} haar_featur_tessan_t;

typedef struct obj_extract_hash_tessan_t {
    std::string cnn_head_hash;
    std::string cnn_body_hash;
    std::string fore_disp_hash;
} obj_extract_hash_tessan_t;

typedef struct obj_extract_result_tessan_t {
    int label = 0;
    obj_extract_hash_tessan_t hash;
    int obj_status = 0;
    std::vector<double> bbox;
    cv::Point3d image_location;
    cv::Point3d world_absolute_location;
    cv::Point3d world_relative_location;
    cv::Point3d fusion_relative_location;
    obj_extract_rect_t rect;
    double disp_fore_ratio = 0.0;
    // Copying a cv::Mat copies only its header, so copies of this record share the pixel data of
    // each appearance image.
    std::vector<cv::Mat> appearance;
    haar_featur_tessan_t haar;
} obj_extract_result_tessan_t;

typedef struct obj_extract_tessan_t {
    int id = 0;
    bool matched = false;
    std::string source;
    disp_fore_tessan_t disp_fore;
    cnn_prefilter_result_tessan_t prefilter_result;
    obj_extract_result_tessan_t obj_extract_result;
} obj_extract_tessan_t;
