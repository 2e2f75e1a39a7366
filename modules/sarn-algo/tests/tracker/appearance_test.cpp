// Appearance histograms of boxes in the colour image.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "utils/Tessan/Appearance_Tessan.h"

namespace {

class AppearanceTest : public LogCaptureTest {
protected:
    Appearance_Tessan appearance{Json::Value()};
    cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));

    // The bin holding 1.0 in each of the five histograms (-1 when none is exactly 1).
    static std::vector<int> full_bins(const std::vector<cv::Mat>& hists) {
        std::vector<int> bins;
        for (const cv::Mat& h : hists) {
            int bin = -1;
            for (int k = 0; k < h.rows; ++k) {
                if (h.at<float>(k, 0) == 1.0f) {
                    bin = k;
                }
            }
            bins.push_back(bin);
        }
        return bins;
    }
};

TEST_F(AppearanceTest, UniformColourFillsOneBinPerHistogram) {
    const struct {
        cv::Scalar bgr;
        std::vector<int> bins;  // Y, Cr, Cb, H, S
    } cases[] = {
        {{0, 0, 255}, {2, 7, 2, 0, 7}},   // pure red
        {{10, 0, 255}, {2, 7, 2, 7, 7}},  // a little blue moves the hue across the circle
        {{0, 0, 0}, {0, 4, 4, 0, 0}},
    };
    for (const auto& c : cases) {
        frame.setTo(c.bgr);
        appearance.src_update(frame);
        std::vector<cv::Mat> out;
        appearance.appearance_cal({100.9, 50.2, 140.7, 90.9}, out);
        ASSERT_EQ(out.size(), 5u);
        for (const cv::Mat& h : out) {
            EXPECT_EQ(h.size(), cv::Size(1, 8));
            EXPECT_EQ(h.type(), CV_32FC1);
        }
        EXPECT_EQ(full_bins(out), c.bins) << c.bgr;
    }
    EXPECT_EQ(log(), "");
}

TEST_F(AppearanceTest, BoxPartlyOutsideIsNormalisedByItsInsidePixels) {
    // Left half red, right half blue; the box reaches beyond the right and bottom edges.
    frame(cv::Rect(0, 0, 600, 480)).setTo(cv::Scalar(0, 0, 255));
    frame(cv::Rect(600, 0, 40, 480)).setTo(cv::Scalar(255, 0, 0));
    appearance.src_update(frame);
    std::vector<cv::Mat> out;
    appearance.appearance_cal({580, 470, 700, 520}, out);
    ASSERT_EQ(out.size(), 5u);
    for (const cv::Mat& h : out) {
        EXPECT_NEAR(cv::sum(h)[0], 1.0, 1e-6);
    }
    // 20 of the 60 inside columns are red.
    EXPECT_NEAR(out[4].at<float>(7, 0), 1.0, 1e-6);  // both saturated
    EXPECT_NEAR(out[3].at<float>(0, 0), 20.0 / 60.0, 1e-6);
}

TEST_F(AppearanceTest, BoxMissingTheImageLeavesTheOutput) {
    appearance.src_update(frame);
    const std::vector<std::vector<double>> boxes = {
        {-50, 10, -1, 40},    // left of
        {10, -50, 40, -1},    // above
        {640, 10, 700, 40},   // right of
        {10, 480, 40, 500},   // below
        {10, 10, 10, 40},     // zero width
        {10, 10, 40, 10},     // zero height
    };
    for (const auto& box : boxes) {
        clear_log();
        std::vector<cv::Mat> out = {cv::Mat::ones(8, 1, CV_32F)};
        appearance.appearance_cal(box, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].at<float>(0, 0), 1.0f);
        const std::string text = log();
        const size_t a = text.find("expression:opencv_submat(in_rgb_image, in_out_appearance_image_bbox, bb_rgb_image, true)");
        const size_t b = text.find("expression:get_appearance(in_rgb_image, bbox, out_appearance)");
        const size_t c = text.find("expression:get_object_appearance_hist_list(m_rgb_image, bbox_rect, out_result)");
        EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    }
}

TEST_F(AppearanceTest, PreClipIsWrittenBack) {
    const cv::Mat small(100, 100, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::Rect box(-10, 470, 700, 30);
    std::vector<cv::Mat> out;
    // Clipped to 640 x 480 first (sizes clamped, not cut at the frame's edge), then
    // cut to the real image: row 470 lies below it.
    EXPECT_FALSE(appearance.get_appearance(small, box, out));
    EXPECT_EQ(box, cv::Rect(0, 470, 640, 30));
    cv::Rect inside(-10, -10, 50, 50);
    EXPECT_TRUE(appearance.get_appearance(small, inside, out));
    EXPECT_EQ(inside, cv::Rect(0, 0, 40, 40));
}

}  // namespace
