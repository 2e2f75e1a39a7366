#pragma once

// The disparity background of one sensor and the foreground cut against it.
//
// Takes every frame's cleaned disparity image (CV_16S, 320 rows x 240 columns, from
// DispAnalysis_v2_Tessan::update_image), in time order: update_background feeds an
// OpenCV MOG2 model on the sampled frames and keeps the reference background (the
// stored or learned background, dilated); get_foreground gives the pixels whose
// disparity reaches the reference background plus the foreground threshold.
//
// Schedule by frame index i (the count of update_background calls so far):
// - i a multiple of the sample interval (0: only i = 0) feeds the model: the reference
//   background while i is below the ignore count, the frame from there on;
// - from the shift count on, every frame-fed call replaces the reference background
//   by the model's own, dilated;
// - i a multiple of the save interval (0: only i = 0) and at least the shift count
//   replaces "background.bmp" of the configuration directory atomically with the
//   model background fetched by that call; a call that fetched none saves nothing.
//
// Reads "background.bmp" once at construction (missing, unreadable or of another
// size: "read background.bmp failed, use zero background." and a zero background).
// Owned by the sensor's object extractor; no thread or lock of its own.

#include <cstdint>
#include <string>

#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

class DispBackground_Tessan {
public:
    // Size of the disparity image and of every background image.
    static constexpr int kRows = 320;
    static constexpr int kCols = 240;

    // Reads the seven keys of config["DispBackground"] (a missing key throws
    // std::runtime_error("node is null"), a value of the wrong type one naming its
    // key, a "dilate_kernel_size" outside 1..320 one naming it too), then the stored
    // background.
    DispBackground_Tessan(const std::string& config_path, const Json::Value& config, const Json::Value& save_image_paths,
                          bool debug);

    // One frame of the schedule above; out shares its pixels with the reference
    // background. The sequence names debug images only.
    void update_background(const cv::Mat& in_disp, const std::string& in_source, int in_sequence,
                           cv::Mat& out_background);

    // Foreground of the frame against the reference background, copied into out. A
    // frame that is not CV_16S or not of the background's size is refused with a soft
    // assertion and leaves out untouched.
    void get_foreground(const cv::Mat& in_disp, const std::string& in_source, int in_sequence, cv::Mat& out_foreground);

    int64_t disp_image_index() const { return m_disp_image_index; }
    // Test seam: the frame index the next update_background call sees.
    void set_disp_image_index_for_test(int64_t in_index) { m_disp_image_index = in_index; }

private:
    void dilate_reference();

    Json::Value m_saved_paths;
    bool m_debug;
    int m_disparity_foreground_threshold;
    int m_background_update_sample_interval;
    int m_shift_background_count;
    int m_dilate_kernel_size;
    int m_ignore_first_frame_count;
    double m_mog_learning_rate;
    int m_save_sampleing_interval;
    std::string m_config_path;
    cv::Mat m_original_background;
    cv::Mat m_background;
    // 64 bits: at 20 frames a second a 32-bit count would overflow after 3.4 years.
    int64_t m_disp_image_index;
    cv::Ptr<cv::BackgroundSubtractorMOG2> m_mog;
};
