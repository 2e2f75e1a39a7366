#pragma once

// Colour signature of an object: five normalised 8-bin histograms (Y, Cr, Cb, hue,
// saturation) of its box in the sensor's colour image.
//
// Takes: once per frame the frame's 8-bit blue-green-red image (src_update, kept
// as a shared reference, not copied: the caller keeps it alive and unchanged while
// it asks for appearances), then boxes in colour-image pixels (appearance_cal).
// Gives: a list of five 8 x 1 CV_32F histograms, bin k covering 32k to 32k + 31,
// each summing to 1 over the part of the box inside the image. Nothing is thrown;
// a box that misses the image logs one soft assertion per level and leaves the
// output as it was. Runs on its extractor's thread; no state but the image.

#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

// Histograms per appearance and bins per histogram.
constexpr int g_appearance_hist_count = 5;
constexpr int g_appearance_hist_size = 8;

// The planes of one box, one-channel 8-bit images of the box's size.
typedef struct object_cost_image_struct_t {
    cv::Mat y_image;
    cv::Mat cb_image;  // second plane of the Y-Cr-Cb conversion: the red difference Cr
    cv::Mat cr_image;  // third plane: the blue difference Cb
    cv::Mat h_image;   // hue over 0..255
    cv::Mat s_image;
    std::vector<cv::Mat> schmid_filter_image_list;  // left empty
} object_cost_image_struct_t;

class Appearance_Tessan {
public:
    // The configuration is accepted and not read.
    explicit Appearance_Tessan(const Json::Value& config);

    // The current frame's colour image (a shared reference).
    void src_update(const cv::Mat& image);

    // The appearance of the box [x0, y0, x1, y1] (truncated to an integer rectangle)
    // in the current frame, into out_result.
    void appearance_cal(const std::vector<double>& bbox, std::vector<cv::Mat>& out_result);

    // The same for an integer box on any image; a soft assertion when it fails.
    bool get_object_appearance_hist_list(const cv::Mat& in_rgb_image, cv::Rect& bbox,
                                         std::vector<cv::Mat>& out_appearance);

    // The computation: the box is first clipped to 640 x 480 (written back into the
    // argument), then cut to the image; its five histograms replace out_appearance.
    bool get_appearance(const cv::Mat& in_rgb_image, cv::Rect& in_out_appearance_image_bbox,
                        std::vector<cv::Mat>& out_appearance);

    // The five planes of a blue-green-red box image.
    void get_object_appearance_image(const cv::Mat& in_object_bb_image, object_cost_image_struct_t& out_cost_image_list);

private:
    cv::Mat m_rgb_image;
};
