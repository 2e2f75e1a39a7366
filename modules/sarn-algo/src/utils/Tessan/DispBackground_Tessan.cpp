/*
 * Keeps one sensor's disparity background and cuts each frame's foreground against it. The
 * constructor reads the configuration, loads "background.bmp" (or uses zeros) and dilates it into
 * the reference background. update_background then advances a frame index on each call: on sampled
 * frames it feeds a MOG2 model, later adopts the model's background as the reference, and on save
 * frames writes it back to the file. get_foreground compares a frame pixel by pixel with the
 * current reference. Both must be called on the same object in frame order, since the reference
 * changes as the index grows.
 */
#include "utils/Tessan/DispBackground_Tessan.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/DisparityBackground.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"
#include "utils/Tessan/config_read.h"

namespace {

// True when i is a multiple of the interval; an interval of 0 takes i = 0 only.
bool on_schedule(int64_t i, int interval) {
    if (interval == 0) {
        return i == 0;
    }
    // Example: an interval of 5 gives true for i = 0, 5, 10 and false for i = 3.
    return i % interval == 0;
}

// The file name is the configured prefix followed directly by the sequence number and ".bmp";
// nothing is written when the prefix is missing.
void write_debug_image(const Json::Value& paths, const std::string& source, const char* key, int sequence,
                       const cv::Mat& image) {
    const std::string prefix = disparity_debug_path(paths, source, key);
    if (!prefix.empty()) {
        opencv_imwrite(prefix + std::to_string(sequence) + ".bmp", image);
    }
}

}  // namespace

DispBackground_Tessan::DispBackground_Tessan(const std::string& config_path, const Json::Value& config,
                                             const Json::Value& save_image_paths, bool debug)
    : m_saved_paths(save_image_paths), m_debug(debug) {
    const Json::Value node = config_member(config, "DispBackground");
    m_disparity_foreground_threshold = config_int(node, "disparity_foreground_threshold");
    m_background_update_sample_interval = config_int(node, "background_update_sample_interval");
    m_shift_background_count = config_int(node, "shift_background_count");
    m_dilate_kernel_size = config_int(node, "dilate_kernel_size");
    // The square kernel of the reference background's dilation: OpenCV refuses one without
    // pixels, and one beyond the image only costs memory and time.
    if (m_dilate_kernel_size < 1 || m_dilate_kernel_size > std::max(kRows, kCols)) {
        throw std::runtime_error("config value \"DispBackground.dilate_kernel_size\" must be 1 to " +
                                 std::to_string(std::max(kRows, kCols)) + ", is " +
                                 std::to_string(m_dilate_kernel_size));
    }
    m_ignore_first_frame_count = config_int(node, "ignore_first_frame_count");
    m_mog_learning_rate = config_double(node, "mog_learning_rate");
    m_save_sampleing_interval = config_int(node, "save_sampleing_interval");

    m_config_path = config_path;
    opencv_imread(m_config_path + "/background.bmp", cv::IMREAD_GRAYSCALE, m_original_background);
    if (m_original_background.empty() || m_original_background.rows != kRows || m_original_background.cols != kCols) {
        track_log("read background.bmp failed, use zero background.\n");
        m_original_background = cv::Mat::zeros(kRows, kCols, CV_8UC1);
    }
    dilate_reference();
    m_disp_image_index = 0;
    // The model keeps a history of 500 frames, uses a variance threshold of 16 and has shadow
    // detection off; only its background image is read later, never its foreground mask.
    m_mog = cv::createBackgroundSubtractorMOG2(500, 16.0, false);
}

// A centred square dilation gives each pixel the largest value in its window, so the reference
// sits at the local peak disparity; a kernel of 1 copies the stored background unchanged.
void DispBackground_Tessan::dilate_reference() {
    const cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(m_dilate_kernel_size, m_dilate_kernel_size), cv::Point(-1, -1));
    opencv_dilate(m_original_background, m_background, kernel);
}

void DispBackground_Tessan::update_background(const cv::Mat& in_disp, const std::string& in_source, int in_sequence,
                                              cv::Mat& out_background) {
    const int64_t i = m_disp_image_index;
    // Zeroed on every call, so a call that does not feed the model with a frame shows and stores
    // an empty image.
    cv::Mat mog_background = cv::Mat::zeros(m_background.size(), CV_8UC1);
    bool fetched = false;
    if (on_schedule(i, m_background_update_sample_interval)) {
        cv::Mat foreground_mask;
        // Example with sample interval 5, ignore count 10 and shift count 20: i = 0 and 5 feed the
        // reference background, i = 10 and 15 feed the frame, and from i = 20 each sampled frame
        // also replaces the reference.
        if (i < m_ignore_first_frame_count) {
            m_mog->apply(m_background, foreground_mask, m_mog_learning_rate);
        } else {
            cv::Mat frame;
            opencv_mat_convert_to(in_disp, frame, CV_8U);
            m_mog->apply(frame, foreground_mask, m_mog_learning_rate);
            m_mog->getBackgroundImage(mog_background);
            fetched = true;
            if (i >= m_shift_background_count) {
                m_mog->getBackgroundImage(m_original_background);
                dilate_reference();
            }
        }
    }
    // A call that fetched no model background has nothing of its own to store: it
    // never replaces the file by an empty scene.
    if (fetched && on_schedule(i, m_save_sampleing_interval) && i >= m_shift_background_count) {
        track_log("writing background.bmp\n");
        replace_image_file(mog_background, m_config_path + "/background.bmp");
    }
    ++m_disp_image_index;
    if (m_debug) {
        write_debug_image(m_saved_paths, in_source, "mog_background", in_sequence, mog_background);
        write_debug_image(m_saved_paths, in_source, "original_background", in_sequence, m_original_background);
        write_debug_image(m_saved_paths, in_source, "dilated_background", in_sequence, m_background);
    }
    // The header is assigned, not cloned, so the caller sees the current reference's pixels.
    out_background = m_background;
}

void DispBackground_Tessan::get_foreground(const cv::Mat& in_disp, const std::string& in_source, int in_sequence,
                                           cv::Mat& out_foreground) {
    if (!TRACK_ASSERT_LOG(in_disp.type() == CV_16S)) {
        return;
    }
    // The walk below covers the background's pixels: a frame of another size would be
    // read out of its bounds.
    if (!TRACK_ASSERT_LOG(in_disp.size() == m_background.size())) {
        return;
    }
    cv::Mat background;
    opencv_mat_convert_to(m_background, background, CV_16S);
    cv::Mat foreground = cv::Mat::zeros(background.size(), CV_16S);
    out_foreground = cv::Mat::zeros(background.size(), CV_16S);
    const int threshold = m_disparity_foreground_threshold;
    for (int row = 0; row < background.rows; ++row) {
        const short* d = in_disp.ptr<short>(row);
        const short* b = background.ptr<short>(row);
        short* f = foreground.ptr<short>(row);
        for (int col = 0; col < background.cols; ++col) {
            // Widened so that background plus threshold cannot overflow. Example: background 40
            // and threshold 3 keep a frame value of 43 and leave 42 at zero.
            if (static_cast<long long>(d[col]) >= static_cast<long long>(b[col]) + threshold) {
                f[col] = d[col];
            }
        }
    }
    if (m_debug) {
        write_debug_image(m_saved_paths, in_source, "fore_disp", in_sequence, foreground);
    }
    foreground.copyTo(out_foreground);
}
