/*
 * Keeps one sensor's disparity background and cuts foreground out of frames against it. The
 * constructor seeds the stored background from disk or with zeros. update counts frames, feeds an
 * 8-bit copy to a MOG2 model from the 21st frame, and from the 52nd copies the model's background
 * over the stored one. Foreground queries compare against the 7 x 7 dilation of that background,
 * so a pixel must exceed the local background maximum plus the threshold. The free functions read
 * and atomically replace background files, turning them 90 degrees each way.
 */
#include "core/DisparityBackground.h"

#include <climits>
#include <cstdint>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "osal/atomic_file.h"

namespace {

// A positive rate fixes how fast MOG2 absorbs each frame instead of letting it derive one from its
// history; the same rate is used for every frame.
const double kLearningRate = 0.00012;

}  // namespace

void update_dilated_background(const cv::Mat& in_original_background_image, cv::Mat& out_dilated_background_image) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
    opencv_dilate(in_original_background_image, out_dilated_background_image, kernel);
    // Widened so the foreground comparison reads the dilated background in the same signed 16-bit
    // type as the frames.
    opencv_mat_convert_to(out_dilated_background_image, out_dilated_background_image, CV_16S);
}

DisparityBackground::DisparityBackground(const disparity_background_config_t& in_config)
    : m_config(in_config), m_disp_image_index(0), m_background_inited(false) {
    // Success is judged by size alone: an image of any size other than the configured one, an
    // empty one included, is replaced by zeros.
    opencv_imread(m_config.background_path, cv::IMREAD_GRAYSCALE, m_original_background_image);
    if (m_original_background_image.rows != m_config.image_height ||
        m_original_background_image.cols != m_config.image_width) {
        track_log("DisparityBackground background image %s is missing or %dx%d instead of %dx%d, using zeros\n",
                  m_config.background_path.c_str(), m_original_background_image.cols,
                  m_original_background_image.rows, m_config.image_width, m_config.image_height);
        m_original_background_image =
            cv::Mat::zeros(std::max(m_config.image_height, 0), std::max(m_config.image_width, 0), CV_8UC1);
    }
    update_dilated_background(m_original_background_image, m_dilated_background_image);
    // History of 50 frames, variance threshold 64, no shadow detection; update reads only the
    // model's background image and discards its foreground mask.
    m_mog = cv::createBackgroundSubtractorMOG2(50, 64.0, false);
    m_mog_background_image = cv::Mat::zeros(m_original_background_image.size(), CV_8UC1);
}

DisparityBackground::~DisparityBackground() = default;

bool DisparityBackground::fast_init(const cv::Mat&) {
    return false;
}

bool DisparityBackground::is_ready() {
    return m_background_inited;
}

bool DisparityBackground::update(const cv::Mat& in_disparity_image) {
    if (!TRACK_ASSERT_LOG(in_disparity_image.cols == m_config.image_width)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_disparity_image.rows == m_config.image_height)) {
        return false;
    }
    // Only frames that passed both size checks get here, so rejected frames do not advance the
    // warm-up count.
    if (m_disp_image_index > 19) {
        cv::Mat frame;
        opencv_mat_convert_to(in_disparity_image, frame, CV_8U);
        cv::Mat foreground_mask;
        m_mog->apply(frame, foreground_mask, kLearningRate);
        m_mog->getBackgroundImage(m_mog_background_image);
        if (m_disp_image_index > 50) {
            // From here the model's background overwrites the seed and the dilated copy is rebuilt
            // on every frame, so get_foreground follows the model.
            m_mog->getBackgroundImage(m_original_background_image);
            update_dilated_background(m_original_background_image, m_dilated_background_image);
        }
    }
    // The counter stops at INT_MAX instead of overflowing; try_write_background_to_disk uses it in
    // a modulo.
    if (m_disp_image_index < INT_MAX) {
        ++m_disp_image_index;
    }
    return true;
}

bool DisparityBackground::get_background(cv::Mat& out_background_image) {
    out_background_image = m_dilated_background_image.clone();
    return true;
}

bool DisparityBackground::get_foreground(const cv::Mat& in_disparity_image, int threshold,
                                         cv::Mat& out_foreground_image) {
    if (!TRACK_ASSERT_LOG(in_disparity_image.rows == m_config.image_height)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_disparity_image.cols == m_config.image_width)) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(in_disparity_image.type() == CV_16S)) {
        return false;
    }
    cv::Mat background;
    // Converted to the frame's type (CV_16S, checked above) so that the raw pointer loop reads
    // matching elements.
    opencv_mat_convert_to(m_dilated_background_image, background, in_disparity_image.type());
    if (background.size() != in_disparity_image.size()) {
        // Cannot happen once the stored background was checked; never read past it.
        track_log("DisparityBackground background is %dx%d, frame is %dx%d\n", background.cols, background.rows,
                  in_disparity_image.cols, in_disparity_image.rows);
        return false;
    }
    // The loop below walks each image as one flat array of width x height elements, which needs
    // continuous storage; clones are continuous.
    if (!background.isContinuous()) {
        background = background.clone();
    }
    const cv::Mat disparity = in_disparity_image.isContinuous() ? in_disparity_image : in_disparity_image.clone();
    cv::Mat foreground = cv::Mat::zeros(m_config.image_height, m_config.image_width, CV_16S);
    const short* d = disparity.ptr<short>();
    const short* b = background.ptr<short>();
    short* f = foreground.ptr<short>();
    const long long total = static_cast<long long>(m_config.image_width) * m_config.image_height;
    // Example: a background of 30 with a threshold of 5 keeps a disparity of 35 and leaves 34 at
    // zero.
    for (long long i = 0; i < total; ++i) {
        // In 64 bits: the threshold may be anywhere in the int range.
        if (static_cast<int64_t>(d[i]) >= static_cast<int64_t>(b[i]) + threshold) {
            f[i] = d[i];
        }
    }
    foreground.copyTo(out_foreground_image);
    return true;
}

bool DisparityBackground::get_foreground(const cv::Mat& in_disparity_image, int threshold, const cv::Mat&,
                                         cv::Mat& out_foreground_image) {
    cv::Mat tmp_foreground_image;
    if (!TRACK_ASSERT_LOG(get_foreground(in_disparity_image, threshold, tmp_foreground_image))) {
        return false;
    }
    tmp_foreground_image.copyTo(out_foreground_image, m_mask_image);
    return true;
}

bool DisparityBackground::get_foreground(const cv::Mat& in_disparity_image, int threshold,
                                         const std::vector<cv::Rect>& in_mask_bbox_list,
                                         cv::Mat& out_original_foreground_image, cv::Mat& out_foreground_image) {
    // The first output gets the unmasked foreground and the second a clone with every listed box
    // zeroed. If opencv_submat rejects a box, the call returns false with the earlier boxes
    // already zeroed in the second output.
    if (!TRACK_ASSERT_LOG(get_foreground(in_disparity_image, threshold, out_original_foreground_image))) {
        return false;
    }
    out_foreground_image = out_original_foreground_image.clone();
    for (size_t i = 0; i < in_mask_bbox_list.size(); ++i) {
        cv::Mat submat;
        if (!TRACK_ASSERT_LOG(opencv_submat(out_foreground_image, in_mask_bbox_list[i], submat, true))) {
            return false;
        }
        submat.setTo(cv::Scalar(0));
    }
    return true;
}

void DisparityBackground::try_write_background_to_disk() {
    // A frequency of 0 or below disables the check and keeps the modulo below from dividing by
    // zero.
    if (m_config.write_frequency <= 0) {
        return;
    }
    if (m_disp_image_index % m_config.write_frequency != 0) {
        return;
    }
    track_log("background path is %s, try writing...\n", m_config.background_path.c_str());
    track_log("%s write background failed.\n", "try_write_background_to_disk");
}

bool read_image_from_disk(cv::Mat& out_image, const char* in_image_path) {
    cv::Mat tmp_image;
    if (!TRACK_ASSERT_LOG(opencv_imread(in_image_path, cv::IMREAD_GRAYSCALE, tmp_image))) {
        return false;
    }
    if (!TRACK_ASSERT_LOG(opencv_mat_convert_to(tmp_image, tmp_image, CV_8UC1))) {
        return false;
    }
    // Stored images are turned relative to the frames; write_background_to_disk turns clockwise
    // before saving, so a written background reads back in frame orientation.
    cv::rotate(tmp_image, out_image, cv::ROTATE_90_COUNTERCLOCKWISE);
    return true;
}

bool replace_image_file(const cv::Mat& in_image, const std::string& in_path) {
    const size_t dot = in_path.find_last_of('.');
    const size_t slash = in_path.find_last_of('/');
    // The extension must sit in the last path component: for "a.b/c" the last dot comes before the
    // last slash and the call fails.
    if (in_image.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    try {
        std::vector<uchar> encoded;
        // The extension with its dot selects the encoder. Encoding happens in memory, so an
        // encoding failure leaves the existing file untouched.
        if (!cv::imencode(in_path.substr(dot), in_image, encoded)) {
            return false;
        }
        std::string error;
        return palk::AtomicWriteFile(in_path, encoded.data(), encoded.size(), &error);
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

bool write_background_to_disk(const cv::Mat& in_background, const char* in_background_image_path) {
    cv::Mat working;
    if (!opencv_mat_convert_to(in_background, working, CV_8UC1)) {
        track_log("%s convert background failed.\n", "write_background_to_disk");
        return false;
    }
    bool written = false;
    // A null path or an image that converts to empty leaves written false and is logged as a
    // failed write.
    if (!working.empty() && in_background_image_path != nullptr) {
        cv::rotate(working, working, cv::ROTATE_90_CLOCKWISE);
        written = replace_image_file(working, in_background_image_path);
    }
    if (!written) {
        track_log("%s opencv_imwrite failed.\n", "write_background_to_disk");
        return false;
    }
    return true;
}
