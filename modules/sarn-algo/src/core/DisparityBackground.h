#pragma once

// The learned disparity background of one sensor (an OpenCV MOG2 model fed with the
// filtered disparity frames, seeded from a stored background image) and the
// foreground cut out of a frame against it.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

typedef struct disparity_background_config_t {
    int image_width = 0;
    int image_height = 0;
    int disparity_range = 0;
    std::string background_path;
    std::string mask_image_path;
    int write_frequency = 0;
} disparity_background_config_t;

class DisparityBackground {
public:
    // Reads the stored background (8-bit greyscale). A missing image, or one whose
    // size is not image_width x image_height, is logged and replaced by zeros.
    explicit DisparityBackground(const disparity_background_config_t& in_config);
    ~DisparityBackground();

    DisparityBackground(const DisparityBackground&) = delete;
    DisparityBackground& operator=(const DisparityBackground&) = delete;

    bool fast_init(const cv::Mat& in_disparity_image);
    bool is_ready();

    // Frames 1 to 20 are only counted; from frame 21 the model learns; from frame
    // 52 its background replaces the one the foreground is measured against.
    bool update(const cv::Mat& in_disparity_image);
    bool get_background(cv::Mat& out_background_image);

    // Pixels whose disparity reaches the dilated background plus threshold keep
    // their disparity; the frame must be CV_16S of the configured size.
    bool get_foreground(const cv::Mat& in_disparity_image, int threshold, cv::Mat& out_foreground_image);
    bool get_foreground(const cv::Mat& in_disparity_image, int threshold, const cv::Mat& in_mask_image,
                        cv::Mat& out_foreground_image);
    bool get_foreground(const cv::Mat& in_disparity_image, int threshold, const std::vector<cv::Rect>& in_mask_bbox_list,
                        cv::Mat& out_original_foreground_image, cv::Mat& out_foreground_image);

    // Announces a background store every write_frequency accepted frames (never for
    // a write_frequency of 0 or below); nothing is written here.
    void try_write_background_to_disk();

    int disp_image_index() const { return m_disp_image_index; }

private:
    disparity_background_config_t m_config;
    cv::Mat m_mask_image;
    int m_disp_image_index;
    cv::Ptr<cv::BackgroundSubtractorMOG2> m_mog;
    bool m_background_inited;
    cv::Mat m_mog_background_image;
    cv::Mat m_original_background_image;
    cv::Mat m_dilated_background_image;
};

// Reads an 8-bit greyscale image and turns it 90 degrees counter-clockwise.
bool read_image_from_disk(cv::Mat& out_image, const char* in_image_path);
// Encodes the image in memory by the path's extension (".bmp", ".png" ...) and
// replaces the file atomically; false, with the old file kept and no temporary file
// left, when the image is empty, the path has no extension or a step fails.
bool replace_image_file(const cv::Mat& in_image, const std::string& in_path);
// Converts to 8 bits, turns 90 degrees clockwise and replaces the file with
// replace_image_file.
bool write_background_to_disk(const cv::Mat& in_background, const char* in_background_image_path);
// 7 x 7 dilation, widened to CV_16S.
void update_dilated_background(const cv::Mat& in_original_background_image, cv::Mat& out_dilated_background_image);
