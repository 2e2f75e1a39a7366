#pragma once

// Centre-surround Haar-like head feature on the cleaned disparity image.
//
// Takes: the "HaarFilter" section of alg_config.json ("division_num",
// "all_edge_size_factor", "border_edge_size_factor", three sizes each); once per
// frame the disparity image (16-bit signed, integralImage); then boxes in
// disparity-image pixels (calc_haar_feature). Gives: per box the contrast of a
// square centre against the ring around it, normalised by the standard deviation
// over the whole square, at three sizes, and the largest of the three; -1 for a
// size whose square touches or crosses the image border (every size before the
// first integralImage), 0 over flat disparity.
//
// Integral images hold, at (x, y), the sum over x' <= x, y' <= y (inclusive), as
// views into buffers with a leading zero row and column; the squared image keeps
// its 16-bit saturation (182 squared is stored as 32767). Rectangle sums and the
// feature's products are formed in 64 bits. Construction throws std::runtime_error
// naming the key for a missing or unreadable key, a factor list of fewer than three
// entries, or a ring factor above its outer factor. One filter per extractor, used
// on that extractor's thread.

#include <cstdint>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "utils/Tessan/types_tessan.h"

// Both integral images of a disparity image (CV_64F, the image's size, views into
// integrals with a leading zero row and column); false, with a logged assertion and
// the outputs untouched from the failed one on, when a view cannot be cut (an empty
// image).
bool generate_haar_integral_mat(const cv::Mat& in_disparity_image, cv::Mat& integral_image_origin,
                                cv::Mat& integral_image_sq);
// The same without a result.
void generate_haar_integral_mat_v2(const cv::Mat& in_disparity_image, cv::Mat& integral_image_origin,
                                   cv::Mat& integral_image_sq);

// Centre (x + w / 2, y + h / 2) and half-size (min(w, h) - 1) / 2, integer divisions.
void box_division(const cv::Rect& bounding_rect, cv::Point& anchor, int& value);

// The sum over the (w + 1) x (h + 1) pixels from (x, y) to (x + w, y + h) of the
// image the integral was built from; 0 (silent assertion) when a corner lies
// outside the integral image.
int64_t haar_feature_in_rect(const cv::Mat& in_integral_image, const cv::Rect& rect);

class HaarFilter_Tessan {
public:
    explicit HaarFilter_Tessan(Json::Value config);

    // Builds both integral images of the disparity image and records its size.
    void integralImage(const cv::Mat& src);

    // The three-size feature of the box [x_min, y_min, x_max, y_max] (truncated to an
    // integer rectangle) on the filter's own integral images; haar_bbox is the box.
    void calc_haar_feature(const std::vector<double>& haar_bbox, haar_featur_tessan_t& haar_feature) const;

    // The three features of an integer rectangle on the given integral images
    // (haar_bbox left empty).
    haar_featur_tessan_t haar_filter_cnn_head(const cv::Rect& bounding_rect, const cv::Mat& integral_image_origin,
                                              const cv::Mat& integral_image_sq) const;

    // One normalised feature.
    double haar_feature(const cv::Mat& integral_image_origin, const cv::Mat& integral_image_sq, const cv::Point& anchor,
                        int value, double radius_factor1, double haar_inner_factor) const;

    int m_division_num = 0;
    std::vector<double> m_all_edge_size_factor;
    std::vector<double> m_border_edge_size_factor;
    cv::Mat m_integralmap;
    cv::Mat m_integralmap2;
    cv::Size m_disp_image_shape;
};
